#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <typeindex>
#include <unordered_map>

// The platform plug-ins the application calls (secure store, preferences,
// connectivity, appearance, ...). The host registers the real implementations
// in a fixed order; tests register fakes. Services look their collaborators up
// here by interface type when they are created.
class PluginRegistry {
public:
    static PluginRegistry& instance();

    // Registers `plugin` under its registration name; a later lookup of
    // `Interface` finds it (a second registration of the same interface replaces it).
    template <class Interface> void registerPlugin(const QString& name, std::shared_ptr<Interface> plugin) {
        _byType[std::type_index(typeid(Interface))] = std::static_pointer_cast<void>(std::move(plugin));
        _order << name;
    }

    // Records that a registrar was asked for under `name` without registering anything.
    void requestRegistrar(const QString& name) { _order << name; }

    template <class Interface> std::shared_ptr<Interface> get() const {
        auto it = _byType.find(std::type_index(typeid(Interface)));
        return it == _byType.end() ? nullptr : std::static_pointer_cast<Interface>(it->second);
    }

    // Registration names in the order they were registered.
    QStringList registrationOrder() const { return _order; }

    // Drops every plug-in; for tests.
    void clear() {
        _byType.clear();
        _order.clear();
    }

private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> _byType;
    QStringList _order;
};

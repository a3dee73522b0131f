/*
 * Keeps secrets and preferences in hash tables in memory, so a test can preset entries, look at
 * what was stored and switch failures on or off between calls. The two stores report trouble
 * differently: the secure store completes its task with a failure result, while the preferences
 * throw PreferencesError. In both, a failing call leaves the stored entries as they were.
 */
#pragma once

#include "PreferencesStore.h"
#include "SecureStore.h"

#include <QHash>

// An in-memory secure store that can be told to fail.
class FakeSecureStore : public SecureStore {
public:
    QHash<QString, QString> items;
    bool failReads = false;
    bool failWrites = false;
    bool failRemoves = false;
    int reads = 0, writes = 0, removes = 0;

    QCoro::Task<SecureStoreResult> read(QString name) override {
        // Counted before the failure check, so attempts that fail are included; write and remove
        // do the same.
        ++reads;
        if (failReads) co_return SecureStoreResult::failure(QStringLiteral("keychain locked"));
        auto it = items.constFind(name);
        // An unknown name is a success without a value, which keeps "nothing stored" apart from
        // "could not be read".
        co_return SecureStoreResult::success(it == items.constEnd() ? std::nullopt
                                                                    : std::optional<QString>(*it));
    }
    QCoro::Task<SecureStoreResult> write(QString name, QString value) override {
        ++writes;
        if (failWrites) co_return SecureStoreResult::failure(QStringLiteral("keychain locked"));
        items.insert(name, value);
        co_return SecureStoreResult::success();
    }
    QCoro::Task<SecureStoreResult> remove(QString name) override {
        ++removes;
        if (failRemoves) co_return SecureStoreResult::failure(QStringLiteral("keychain locked"));
        items.remove(name);
        co_return SecureStoreResult::success();
    }
};

class FakePreferences : public PreferencesStore {
public:
    QHash<QString, QString> values;
    bool fail = false;
    int writes = 0;

    std::optional<QString> getString(const QString& key) override {
        if (fail) throw PreferencesError("preferences unavailable");
        auto it = values.constFind(key);
        return it == values.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }
    void setString(const QString& key, const QString& value) override {
        if (fail) throw PreferencesError("preferences unavailable");
        // Reached only when the call does not throw, so this counts completed writes, unlike the
        // counters of the secure store.
        ++writes;
        values.insert(key, value);
    }
    void remove(const QString& key) override {
        if (fail) throw PreferencesError("preferences unavailable");
        values.remove(key);
    }
};

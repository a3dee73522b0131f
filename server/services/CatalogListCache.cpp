#include "services/CatalogListCache.h"

std::optional<QByteArray> CatalogListCache::get(const QString& ownerId, quint64* generation) {
    std::lock_guard lock(_mutex);
    const Entry& e = _entries[ownerId];
    *generation = e.generation;
    return e.text;
}

void CatalogListCache::put(const QString& ownerId, quint64 generation, const QByteArray& text) {
    std::lock_guard lock(_mutex);
    if (text.size() > _maxBytes / 16) return; // very large lists are not worth the memory
    Entry& e = _entries[ownerId];
    if (e.generation != generation || e.text) return;
    if (_bytes + text.size() > _maxBytes) {
        // Full: start over. Generations stay, so no stale text can come back.
        for (auto it = _entries.begin(); it != _entries.end(); ++it)
            it->text.reset();
        _bytes = 0;
    }
    e.text = text;
    _bytes += text.size();
}

void CatalogListCache::invalidate(const QString& ownerId) {
    std::lock_guard lock(_mutex);
    Entry& e = _entries[ownerId];
    ++e.generation;
    if (e.text) {
        _bytes -= e.text->size();
        e.text.reset();
    }
}

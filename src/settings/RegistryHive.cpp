/*
 * Keeps the hive's keys in one list and answers every lookup by a linear, case-insensitive scan.
 * createKey lists a key and its missing ancestors at the places insertPosition picks, so new keys
 * sit with their family, while mergeKey, used when reading a file, appends keys in the order their
 * sections appear.
 */
#include "settings/RegistryHive.h"

namespace mvkl {

namespace {

bool samePath(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A strict descendant: "A\B\C" is below "A\B" (size 5 > 4, backslash at index 3), but "A\BC" is
// not, since index 3 holds 'C'.
bool isBelow(const QString& path, const QString& ancestor) {
    return path.size() > ancestor.size() + 1 && path.at(ancestor.size()) == QLatin1Char('\\') &&
           path.startsWith(ancestor, Qt::CaseInsensitive);
}

} // namespace

const RegistryKey* RegistryHive::findKey(const QString& path) const {
    for (const RegistryKey& key : m_keys) {
        if (samePath(key.path, path))
            return &key;
    }
    return nullptr;
}

RegistryKey* RegistryHive::findKeyMutable(const QString& path) {
    // Reuses the const search; casting the constness away is sound because this object is not
    // const.
    return const_cast<RegistryKey*>(std::as_const(*this).findKey(path));
}

bool RegistryHive::hasKey(const QString& path) const {
    for (const RegistryKey& key : m_keys) {
        if (samePath(key.path, path) || isBelow(key.path, path))
            return true;
    }
    return false;
}

qsizetype RegistryHive::insertPosition(const QString& path) const {
    // After the parent's last subkey, so that a new key sits in its family.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('\\'));
    if (slash < 0)
        return m_keys.size();
    const QString parent = path.left(slash);
    // Example: with keys A, A\X and B, inserting A\Y finds A\X last at index 1 and returns 2,
    // ahead of B.
    for (qsizetype i = m_keys.size() - 1; i >= 0; --i) {
        if (samePath(m_keys[i].path, parent) || isBelow(m_keys[i].path, parent))
            return i + 1;
    }
    return m_keys.size();
}

RegistryKey& RegistryHive::createKey(const QString& path) {
    // The root (the first name) always exists and is never listed for a child.
    qsizetype slash = path.indexOf(QLatin1Char('\\'));
    // An ancestor implied by a listed descendant counts as existing and stays unlisted; the first
    // name is skipped because it holds no backslash.
    while (slash >= 0) {
        const QString ancestor = path.left(slash);
        if (ancestor.contains(QLatin1Char('\\')) && !hasKey(ancestor))
            m_keys.insert(insertPosition(ancestor), RegistryKey{ancestor, {}});
        slash = path.indexOf(QLatin1Char('\\'), slash + 1);
    }
    if (RegistryKey* key = findKeyMutable(path))
        return *key;
    const qsizetype at = insertPosition(path);
    // The returned reference points into m_keys, so a later insertion can move it.
    m_keys.insert(at, RegistryKey{path, {}});
    return m_keys[at];
}

void RegistryHive::mergeKey(const RegistryKey& key) {
    RegistryKey* existing = findKeyMutable(key.path);
    if (!existing) {
        m_keys.append(RegistryKey{key.path, {}});
        existing = &m_keys.last();
    }
    for (const auto& [name, value] : key.values)
        existing->setValue(name, value);
}

bool RegistryHive::isValidKeyPath(const QString& path) {
    if (path.isEmpty() || path.startsWith(QLatin1Char('-')) || !isValidValueName(path))
        return false;
    // Each name must be non-empty, which refuses a doubled or trailing backslash.
    for (const QStringView name : QStringView(path).split(QLatin1Char('\\'))) {
        if (name.isEmpty())
            return false;
    }
    return true;
}

bool RegistryHive::isValidValueName(const QString& name) {
    return !name.contains(QLatin1Char('\n')) && name.isValidUtf16();
}

} // namespace mvkl

#pragma once

#include "settings/RegistryKey.h"

#include <QList>
#include <QString>

namespace mvkl {

// The keys of a registry export, in file order. A key exists when it is
// listed or when one of its subkeys is (importing "[A\B]" creates "A" too).
// Key paths compare without regard to case. Not thread-safe; a plain value.
class RegistryHive {
public:
    const QList<RegistryKey>& keys() const { return m_keys; }

    // The listed key of that path, or null.
    const RegistryKey* findKey(const QString& path) const;
    bool hasKey(const QString& path) const;

    // The key of that path, listing it and each missing parent below the
    // root. `path` must be a valid key path (isValidKeyPath).
    RegistryKey& createKey(const QString& path);

    // Merges a key read from a file: a second section of the same key adds
    // to the first, a repeated value replaces the earlier one.
    void mergeKey(const RegistryKey& key);

    // A non-empty path of non-empty names separated by "\", which a .reg
    // file can hold: no line break, no unpaired surrogate, no leading "-".
    static bool isValidKeyPath(const QString& path);
    // A value name a .reg file can hold: no line break, no unpaired surrogate.
    static bool isValidValueName(const QString& name);

    friend bool operator==(const RegistryHive&, const RegistryHive&) = default;

private:
    RegistryKey* findKeyMutable(const QString& path);
    qsizetype insertPosition(const QString& path) const;

    QList<RegistryKey> m_keys;
};

} // namespace mvkl

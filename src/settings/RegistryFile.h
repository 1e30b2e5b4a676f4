#pragma once

#include "settings/RegistryKey.h"
#include "settings/RegistryValue.h"

#include <QString>

#include <functional>
#include <utility>

namespace mvkl {

// The user's hive (HKEY_CURRENT_USER) kept as one registry export file.
// Every call reads the file anew. A write reads, changes and replaces the
// whole file under an inter-process lock, so another process's keys and a
// crash mid-write never cost a value. The file and a folder it creates are
// owner-only. One thread at a time per object.
class RegistryFile {
public:
    explicit RegistryFile(QString path);

    // $XDG_CONFIG_HOME/Telvanor/MVKLink.reg, ~/.config when that is unset.
    static QString defaultPath();
    const QString& path() const { return m_path; }

    enum class OpenStatus {
        Opened,
        CannotOpen, // no such key, or the file is missing or unreadable
        Corrupt,    // the file exists but is not a registry export we can keep
    };
    struct OpenedKey {
        OpenStatus status = OpenStatus::CannotOpen;
        RegistryKey key; // its values, when opened
    };
    // The key HKEY_CURRENT_USER\subKey, without creating it.
    OpenedKey openKey(const QString& subKey) const;

    enum class WriteStatus {
        Written,
        KeyNotCreated, // the folder can't be made or the file can't be read
        Failed,        // corrupt file, lock not had, or the file not replaced
    };
    // Sets a value of HKEY_CURRENT_USER\subKey, creating the key and its
    // missing parents. Anything but Written leaves the file as it was.
    WriteStatus setValue(const QString& subKey, const QString& name, const RegistryValue& value);

    // Test seam: runs once the new text is in the temporary file and synced,
    // just before that file replaces the old one.
    void setBeforeReplaceHook(std::function<void()> hook) { m_beforeReplace = std::move(hook); }

private:
    QString m_path;
    std::function<void()> m_beforeReplace;
};

} // namespace mvkl

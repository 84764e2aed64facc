#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

// The only way the reader reaches files: by a name relative to the scene's
// own folder, to regular files inside it, within a budget of bytes for the
// whole scene. A scene names its companion files itself (a glTF's buffers,
// an OBJ's materials, textures), so every name is hostile: absolute names,
// "..", symbolic links, pipes and devices are refused unopened.
class kvSceneFolder
{
public:
    // `folder` is an open descriptor of the scene's folder; not taken over.
    kvSceneFolder(int folder, std::uint64_t readBudget);

    // The name the file is reached by, or empty when it is refused.
    static QString relativeName(const QString& name);

    // A descriptor of the regular file, or -1 (then `refusedNames()` holds
    // the name when the name itself, not a missing file, was the reason).
    int open(const QString& name);
    bool isRegularFile(const QString& name) const;

    // Counts bytes read; false once more than the budget has been read.
    bool charge(std::uint64_t bytes);
    bool isBudgetSpent() const { return m_spent; }
    std::uint64_t readBudget() const { return m_budget; }

    // The whole file into memory, at most `maxBytes`; false when refused,
    // missing, larger or unreadable.
    bool readAll(const QString& name, std::uint64_t maxBytes, QByteArray* bytes);

    QStringList refusedNames() const { return m_refused; }

private:
    // Descriptor of the folder that holds the last component, and that
    // component; -1 when a component is a link or not a folder.
    int walk(const QString& relative, QByteArray* last) const;
    void refuse(const QString& name);

    int m_folder;
    std::uint64_t m_budget;
    std::uint64_t m_read = 0;
    bool m_spent = false;
    QStringList m_refused;
};

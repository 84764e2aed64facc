#pragma once

#include <assimp/IOSystem.hpp>

class kvSceneFolder;

// Assimp's every file access, through kvSceneFolder: Assimp opens what the
// scene names (buffers, materials, zip members' archive), so it gets no
// other way to the file system.
class kvSceneIOSystem : public Assimp::IOSystem
{
public:
    explicit kvSceneIOSystem(kvSceneFolder* folder);

    bool Exists(const char* file) const override;
    char getOsSeparator() const override { return '/'; }
    Assimp::IOStream* Open(const char* file, const char* mode = "rb") override;
    void Close(Assimp::IOStream* stream) override;

    // The base class's versions change the process's folder or the file
    // system; the reader only reads.
    bool CreateDirectory(const std::string&) override { return false; }
    bool ChangeDirectory(const std::string&) override { return false; }
    bool DeleteFile(const std::string&) override { return false; }

private:
    kvSceneFolder* m_folder;
};

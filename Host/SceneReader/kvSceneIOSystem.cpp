#include "kvSceneIOSystem.h"

#include "kvSceneFolder.h"

#include <assimp/IOStream.hpp>

#include <QString>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A regular file opened by kvSceneFolder; reads count against its budget.
class Stream : public Assimp::IOStream
{
public:
    Stream(int fd, std::size_t size, kvSceneFolder* folder)
        : m_fd(fd)
        , m_size(size)
        , m_folder(folder)
    {
    }
    ~Stream() override { ::close(m_fd); }

    size_t Read(void* buffer, size_t size, size_t count) override
    {
        if (size == 0 || count == 0 || count > SIZE_MAX / size)
            return 0;
        const std::size_t wanted = size * count;
        std::size_t done = 0;
        while (done < wanted) {
            const ssize_t n = ::read(m_fd, static_cast<char*>(buffer) + done, wanted - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += std::size_t(n);
        }
        // Past the budget nothing more is handed over: the import fails
        // rather than reading on.
        if (!m_folder->charge(done))
            return 0;
        return done / size;
    }
    size_t Write(const void*, size_t, size_t) override { return 0; }
    aiReturn Seek(size_t offset, aiOrigin origin) override
    {
        const int whence = origin == aiOrigin_SET ? SEEK_SET : origin == aiOrigin_CUR ? SEEK_CUR : SEEK_END;
        // A relative offset may stand for a negative one.
        const off_t at = ::lseek(m_fd, off_t(offset), whence);
        // Assimp never seeks past the end of what it reads.
        if (at < 0 || std::size_t(at) > m_size)
            return aiReturn_FAILURE;
        return aiReturn_SUCCESS;
    }
    size_t Tell() const override
    {
        const off_t at = ::lseek(m_fd, 0, SEEK_CUR);
        return at < 0 ? 0 : std::size_t(at);
    }
    size_t FileSize() const override { return m_size; }
    void Flush() override {}

private:
    int m_fd;
    std::size_t m_size;
    kvSceneFolder* m_folder;
};
} // namespace

kvSceneIOSystem::kvSceneIOSystem(kvSceneFolder* folder)
    : m_folder(folder)
{
}

bool kvSceneIOSystem::Exists(const char* file) const
{
    return file && m_folder->isRegularFile(QString::fromUtf8(file));
}

Assimp::IOStream* kvSceneIOSystem::Open(const char* file, const char* mode)
{
    // Only reading: a mode that writes is refused.
    if (!file || !mode || std::strpbrk(mode, "wa+"))
        return nullptr;
    const int fd = m_folder->open(QString::fromUtf8(file));
    if (fd < 0)
        return nullptr;
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return nullptr;
    }
    return new Stream(fd, std::size_t(info.st_size), m_folder);
}

void kvSceneIOSystem::Close(Assimp::IOStream* stream)
{
    delete stream;
}

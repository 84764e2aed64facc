#pragma once

#include "kvSceneModel.h"
#include "kvSceneStream.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// The host's side of the stream: reads what the reader process hands over and
// checks every count, index and size before anything of it is used, as it
// would a network message, since the reader works on hostile files and may
// have been taken over by one.
class kvSceneStreamReader
{
public:
    // Fills `size` bytes at `data`, or answers false (the stream ended early,
    // or the caller gave up waiting).
    using Source = std::function<bool(char* data, std::size_t size)>;

    struct Limits
    {
        // Vertices, indices and textures together, in bytes.
        std::uint64_t maxModelBytes = std::uint64_t(4) << 30;
    };

    enum class Outcome {
        // A checked model: take it with takeModel().
        Model,
        // The reader said why it has none: errorCode() and errorDetail().
        ReaderError,
        // What came is not a valid stream: invalidReason() says what.
        Invalid,
        // The source gave out (the process ended or was stopped).
        Truncated,
    };

    kvSceneStreamReader();
    explicit kvSceneStreamReader(const Limits& limits);

    // `onProgress` may be empty.
    Outcome read(const Source& source, const std::function<void(int permille)>& onProgress = {});

    std::shared_ptr<kvSceneModel> takeModel() { return std::move(m_model); }
    kvSceneStream::ErrorCode errorCode() const { return m_errorCode; }
    QString errorDetail() const { return m_errorDetail; }
    // Files the scene names that the reader did not read, as the scene names them.
    QStringList skippedFiles() const { return m_skipped; }
    // English, for the log and for a developer: the host's message stays in
    // words the user reads.
    QString invalidReason() const { return m_invalid; }

    // The same checks on a decoded stream held in memory (tests and fuzzing).
    static Outcome readBytes(const QByteArray& bytes, kvSceneStreamReader* reader);

private:
    Outcome readRecords(const Source& source, const std::function<void(int permille)>& onProgress);
    Outcome readModel(const Source& source);
    Outcome readMaterials(const Source& source, std::uint32_t count, std::uint64_t* budget);
    Outcome invalid(const QString& why);
    template <class T>
    bool get(const Source& source, T* value)
    {
        return source(reinterpret_cast<char*>(value), sizeof(T));
    }
    template <class T>
    bool getArray(const Source& source, std::vector<T>* out, std::uint64_t count);

    Limits m_limits;
    std::shared_ptr<kvSceneModel> m_model;
    kvSceneStream::ErrorCode m_errorCode = kvSceneStream::ErrorCode::Damaged;
    QString m_errorDetail;
    QString m_invalid;
    QStringList m_skipped;
};

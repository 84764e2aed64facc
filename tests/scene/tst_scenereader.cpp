// The host's side of the scene reader process: what it takes from the
// reader's stream (every count, index and size checked), and how each way a
// reader can end becomes a message that names the file and the reason.
#include "kvSceneLoader.h"
#include "kvSceneStreamReader.h"
#include "kvSceneStreamWriter.h"

#include "kvTestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <cstring>
#include <functional>
#include <unistd.h>

namespace {
// A stream built field by field, so that a row can say exactly what is wrong.
class Stream
{
public:
    // Takes exactly four bytes from the pointer, without a terminating zero.
    Stream& magic(const char* m = "KVSR")
    {
        m_bytes.append(m, 4);
        return *this;
    }
    // Appends the value's own bytes in the machine's order, with no padding or tag. The type
    // therefore decides the field's size: callers cast to the exact width, since a plain int in
    // place of a 64-bit count would shift each field after it.
    template <class T>
    Stream& put(T value)
    {
        m_bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
        return *this;
    }
    Stream& record(kvSceneStream::Record r) { return put(r); }
    // Adds the bytes without a length; where the format wants one, the caller puts it first.
    Stream& bytes(const QByteArray& b)
    {
        m_bytes.append(b);
        return *this;
    }
    QByteArray data() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// The defaults describe a valid model of one triangle. A row changes only the fields it needs, so
// that the refusal can be put down to that change.
struct ModelShape
{
    std::uint64_t vertices = 3;
    std::uint64_t indices = 3;
    // Vertex values and index values as sent.
    float x = 1.0f;
    // Takes the place of the very last index; the ones before it stay in range.
    std::uint32_t lastIndex = 2;
    // Each part is its first index, its index count and its material.
    std::vector<std::array<std::uint32_t, 3>> parts{{0, 3, 0}};
    std::uint32_t materials = 1;
    double unit = 1.0;
    std::uint32_t textureWidth = 0, textureHeight = 0;
    // When false, the size is announced but the pixels are left out, so a huge texture can be
    // declared without building it.
    bool textureBytes = true;
};

Stream header()
{
    return Stream().magic().put(kvSceneStream::kVersion);
}

// Writes the records in the order the reader expects: progress, the model's counts, then vertices,
// indices, parts and materials, and the end. The counts come from the shape even where the data
// after them falls short, which is how the rows make a header disagree with its contents.
Stream modelStream(const ModelShape& shape)
{
    Stream s = header();
    s.record(kvSceneStream::Record::Progress).put(std::uint32_t(500));
    s.record(kvSceneStream::Record::Model)
        .put(shape.vertices)
        .put(shape.indices)
        .put(std::uint32_t(shape.parts.size()))
        .put(shape.materials)
        .put(shape.unit);
    // A count beyond the three vertices is a promise the data does not keep.
    for (std::uint64_t v = 0; v < std::min<std::uint64_t>(shape.vertices, 3); ++v) {
        // Eight floats make 32 bytes: position, normal and texture coordinates. With the defaults
        // the corners are (0, 0, 0), (1, 0, 0) and (0, 1, 0), facing +Z.
        const float vertex[8] = {v == 1 ? shape.x : 0.0f, v == 2 ? 1.0f : 0.0f, 0, 0, 0, 1, 0, 0};
        s.bytes(QByteArray(reinterpret_cast<const char*>(vertex), sizeof vertex));
    }
    for (std::uint64_t i = 0; i < shape.indices; ++i)
        s.put(std::uint32_t(i + 1 == shape.indices ? shape.lastIndex : i % 3));
    for (const auto& part : shape.parts)
        s.put(part[0]).put(part[1]).put(part[2]);
    for (std::uint32_t m = 0; m < shape.materials; ++m) {
        // A name is its length followed by its bytes. The colour has equal red, green and blue, so
        // their order does not show in it.
        s.put(std::uint32_t(4)).bytes("grey").put(std::uint32_t(0xff808080));
        // Only the first material can have a texture; a size of 0 by 0 stands for none and is
        // followed by no pixels.
        s.put(m == 0 ? shape.textureWidth : 0u).put(m == 0 ? shape.textureHeight : 0u);
        // Four bytes to a pixel: the 2 by 3 texture of the first test takes 24.
        if (m == 0 && shape.textureBytes)
            s.bytes(QByteArray(int(shape.textureWidth * shape.textureHeight * 4), '\x40'));
    }
    return s.record(kvSceneStream::Record::End);
}

// Writes an executable shell script that stands in for the reader.
QString fakeReader(const QTemporaryDir& dir, const QString& name, const QByteArray& body)
{
    const QString path = dir.filePath(name);
    // The body goes in as shell text, so a row can give a command line as it would be typed.
    kvTestFiles::writeFile(path, "#!/bin/sh\n" + body + "\n");
    // Without the execute permission the script could not be started, and each row would end for
    // that reason instead of its own.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// The shell's printf of a stream's magic and version.
QByteArray printHeader()
{
    // Leaves the quote open, so the caller can add more bytes and has to close it. The version is
    // written as one octal byte and three zero bytes, a little-endian 32-bit number: 1 would be
    // \001\000\000\000. This works as long as the version fits in one byte.
    return "printf 'KVSR\\" + QByteArray::number(kvSceneStream::kVersion, 8).rightJustified(3, '0') + "\\000\\000\\000";
}

// OBJ counts its vertices from 1, so the face names the three above it.
const QByteArray kTriangleObj("v 0 0 0\nv 10 0 0\nv 0 20 0\nf 1 2 3\n");
} // namespace

// The first four tests feed byte streams to the stream reader within this process. The others go
// through kvSceneLoader, which starts a reader process: a shell script standing in for it, or the
// default one from the options.
class tst_SceneReader : public QObject
{
    Q_OBJECT
private slots:
    void aCheckedModelArrives();
    void writerAndReaderAgree();
    void hostileStreamsAreRefused_data();
    void hostileStreamsAreRefused();
    void everyCutIsTruncatedNotTaken();

    void eachReaderEndIsSaidInWords_data();
    void eachReaderEndIsSaidInWords();
    void cancelEndsAHangingReader();
    void theRealReaderRunsOutOfItsMemoryLimit();
    void filesOutsideTheFolderAreNamedNotRead();
    void aCutFileEndsAsDamagedNotAtTheTimeOut_data();
    void aCutFileEndsAsDamagedNotAtTheTimeOut();
};

void tst_SceneReader::aCheckedModelArrives()
{
    ModelShape shape;
    shape.textureWidth = 2;
    shape.textureHeight = 3;
    kvSceneStreamReader reader;
    int progress = -1;
    QCOMPARE(reader.read(
                 [bytes = modelStream(shape).data(), at = std::size_t(0)](char* data, std::size_t size) mutable {
                     // Comparing with what is left, rather than adding the size to the position,
                     // keeps a huge request from overflowing. A request is met in full or refused;
                     // there are no short reads.
                     if (size > std::size_t(bytes.size()) - at)
                         return false;
                     std::memcpy(data, bytes.constData() + at, size);
                     // The lambda is mutable because it keeps its own place in the bytes between
                     // calls.
                     at += size;
                     return true;
                 },
                 [&progress](int permille) { progress = permille; }),
             kvSceneStreamReader::Outcome::Model);
    // The stream reports 500 permille before the model, and the callback has to pass it on
    // unchanged.
    QCOMPARE(progress, 500);
    const auto model = reader.takeModel();
    QVERIFY(model);
    QCOMPARE(model->triangleCount(), std::size_t(1));
    QCOMPARE(model->materials.size(), std::size_t(1));
    QCOMPARE(model->materials[0].baseColorTexture.size(), QSize(2, 3));
    // The colour was sent as 0xff808080.
    QCOMPARE(model->materials[0].baseColor, QColor(0x80, 0x80, 0x80));
    // The box is the host's own, from the drawn vertices.
    QCOMPARE(model->bounds.size(), QVector3D(1, 1, 0));
}

void tst_SceneReader::writerAndReaderAgree()
{
    // The box is left unset here, so the one that comes back can only have been worked out from
    // the vertices.
    kvSceneModel model;
    model.millimetresPerUnit = 1000.0;
    model.vertices = {{{0, 0, 0}, {0, 0, 1}, {0, 0}},
                      {{5, 0, 0}, {0, 0, 1}, {1, 0}},
                      {{0, 7, 0}, {0, 0, 1}, {0, 1}},
                      {{0, 0, 9}, {1, 0, 0}, {1, 1}}};
    model.indices = {0, 1, 2, 0, 2, 3};
    // The parts use the materials in reverse order, so a reader that numbered them by position
    // would be caught.
    model.parts = {{0, 3, 1}, {3, 3, 0}};
    model.materials.resize(2);
    // The name has a letter outside ASCII, which shows that its length is counted in the encoded
    // bytes and not in characters.
    model.materials[0].name = QStringLiteral("Stahl \u00fc");
    model.materials[1].baseColor = QColor(10, 20, 30);
    model.materials[1].baseColorTexture = QImage(4, 2, QImage::Format_RGBA8888);
    // With an alpha of 4, a premultiplied format would round these faint colours away; this format
    // keeps them as they are.
    model.materials[1].baseColorTexture.fill(QColor(1, 2, 3, 4));

    QTemporaryFile file;
    QVERIFY(file.open());
    {
        // The writer works on the file's descriptor. The inner scope ends it before the file is
        // rewound and read through the same file object.
        kvSceneStreamWriter writer(file.handle());
        QVERIFY(writer.header() && writer.progress(250) && writer.model(model) && writer.end());
    }
    file.seek(0);
    kvSceneStreamReader reader;
    QCOMPARE(kvSceneStreamReader::readBytes(file.readAll(), &reader), kvSceneStreamReader::Outcome::Model);
    const auto back = reader.takeModel();
    QCOMPARE(back->millimetresPerUnit, 1000.0);
    QCOMPARE(back->indices, model.indices);
    QCOMPARE(back->vertices.size(), model.vertices.size());
    // The vertices are compared byte by byte. The size check above has to come first, or memcmp
    // could run past the end of a shorter list.
    QCOMPARE(std::memcmp(back->vertices.data(), model.vertices.data(), model.vertices.size() * sizeof(kvSceneVertex)),
             0);
    QCOMPARE(back->parts.size(), std::size_t(2));
    QCOMPARE(back->parts[0].material, 1);
    QCOMPARE(back->materials[0].name, model.materials[0].name);
    QCOMPARE(back->materials[1].baseColor, model.materials[1].baseColor);
    QCOMPARE(back->materials[1].baseColorTexture, model.materials[1].baseColorTexture);
    QCOMPARE(back->bounds.max(), QVector3D(5, 7, 9));

    // A reader's refusal travels with its code and detail.
    QTemporaryFile refusal;
    QVERIFY(refusal.open());
    {
        kvSceneStreamWriter writer(refusal.handle());
        QVERIFY(writer.header() && writer.error(kvSceneStream::ErrorCode::OutsideFolder, QStringLiteral("../x.bin"))
                && writer.end());
    }
    refusal.seek(0);
    // The same reader takes a second stream after a model, so it has to start afresh on each read.
    QCOMPARE(kvSceneStreamReader::readBytes(refusal.readAll(), &reader), kvSceneStreamReader::Outcome::ReaderError);
    QCOMPARE(reader.errorCode(), kvSceneStream::ErrorCode::OutsideFolder);
    QCOMPARE(reader.errorDetail(), QStringLiteral("../x.bin"));

    // Names of files not read come with the model; what a terminal would
    // obey does not.
    QTemporaryFile skipped;
    QVERIFY(skipped.open());
    {
        kvSceneStreamWriter writer(skipped.handle());
        // The second name holds the escape sequence that sets a terminal's title. Its ESC and BEL
        // characters have to come back as U+FFFD, while the printable text stays, so that the name
        // can be shown as plain text.
        QVERIFY(writer.header() && writer.skipped(QStringLiteral("../../etc/passwd"))
                && writer.skipped(QStringLiteral("\x1b]2;owned\x07.mtl")) && writer.model(model) && writer.end());
    }
    skipped.seek(0);
    QCOMPARE(kvSceneStreamReader::readBytes(skipped.readAll(), &reader), kvSceneStreamReader::Outcome::Model);
    QCOMPARE(reader.skippedFiles(),
             QStringList({QStringLiteral("../../etc/passwd"), QStringLiteral("\ufffd]2;owned\ufffd.mtl")}));
}

void tst_SceneReader::hostileStreamsAreRefused_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("outcome");
    const int invalid = int(kvSceneStreamReader::Outcome::Invalid);
    const int truncated = int(kvSceneStreamReader::Outcome::Truncated);
    // Builds the stream of the default model after one change, so that a row shows only what is
    // wrong with it.
    auto with = [](std::function<void(ModelShape&)> change) {
        ModelShape shape;
        change(shape);
        return modelStream(shape).data();
    };
    QTest::newRow("not a stream") << QByteArray("PK\x03\x04 and more bytes") << invalid;
    QTest::newRow("another version")
        << Stream().magic().put(kvSceneStream::kVersion + 1).record(kvSceneStream::Record::End).data() << invalid;
    // Three vertices allow the indices 0 to 2, so 3 is the first one out of range.
    QTest::newRow("index past the vertices") << with([](ModelShape& s) { s.lastIndex = 3; }) << invalid;
    // Adding one to this index wraps round to 0, which would slip through a check written that
    // way.
    QTest::newRow("index at the top") << with([](ModelShape& s) { s.lastIndex = UINT32_MAX; }) << invalid;
    // The part is widened to match, so that only the rule of whole triangles is broken.
    QTest::newRow("indices not in threes") << with([](ModelShape& s) {
        s.indices = 4;
        s.parts = {{0, 4, 0}};
    }) << invalid;
    QTest::newRow("no indices") << with([](ModelShape& s) {
        s.indices = 0;
        s.parts = {};
    }) << invalid;
    QTest::newRow("a vertex at infinity")
        << with([](ModelShape& s) { s.x = std::numeric_limits<float>::infinity(); }) << invalid;
    QTest::newRow("a vertex not a number") << with([](ModelShape& s) { s.x = std::nanf(""); }) << invalid;
    QTest::newRow("a part past the end") << with([](ModelShape& s) { s.parts = {{0, 6, 0}}; }) << invalid;
    // The second part starts at 6 where the first ended at 3. It is empty, so only the rule that
    // each run starts where the last one ended can catch it.
    QTest::newRow("a part with a gap") << with([](ModelShape& s) {
        s.indices = 6;
        s.parts = {{0, 3, 0}, {6, 0, 0}};
    }) << invalid;
    // Half the indices belong to no part and so would have no material.
    QTest::newRow("parts that leave triangles out") << with([](ModelShape& s) {
        s.indices = 6;
        s.parts = {{0, 3, 0}};
    }) << invalid;
    QTest::newRow("a part's material missing") << with([](ModelShape& s) { s.parts = {{0, 3, 1}}; }) << invalid;
    QTest::newRow("no material") << with([](ModelShape& s) { s.materials = 0; }) << invalid;
    QTest::newRow("a unit of zero") << with([](ModelShape& s) { s.unit = 0.0; }) << invalid;
    QTest::newRow("a unit not a number") << with([](ModelShape& s) { s.unit = std::nan(""); }) << invalid;
    // The pixels are left out. The answer must still be invalid and not truncated, which shows
    // that the size is checked before the pixels are read.
    QTest::newRow("a texture too wide") << with([](ModelShape& s) {
        s.textureWidth = kvSceneStream::kMaxTextureSide + 1;
        s.textureHeight = 1;
        s.textureBytes = false;
    }) << invalid;
    QTest::newRow("a texture without height") << with([](ModelShape& s) {
        s.textureWidth = 4;
        s.textureHeight = 0;
    }) << invalid;
    // Counts that promise more than the data brings cost nothing but the wait.
    QTest::newRow("four billion vertices promised") << with([](ModelShape& s) { s.vertices = UINT32_MAX; }) << invalid;
    // The count needs more than 32 bits, so it must not be cut down to the index type before it is
    // checked.
    QTest::newRow("more vertices than the index type")
        << with([](ModelShape& s) { s.vertices = 1ull << 40; }) << invalid;
    // At 32 bytes each, a million vertices are 32 MB, within the 64 MiB the test allows. The
    // counts therefore pass, and the refusal comes when the data stops after 96 bytes, three
    // vertices' worth.
    QTest::newRow("a million vertices promised, three sent") << header()
                                                                    .record(kvSceneStream::Record::Model)
                                                                    .put(std::uint64_t(1000000))
                                                                    .put(std::uint64_t(3))
                                                                    .put(std::uint32_t(1))
                                                                    .put(std::uint32_t(1))
                                                                    .put(1.0)
                                                                    .bytes(QByteArray(96, '\0'))
                                                                    .data()
                                                             << truncated;
    // Progress is counted in thousandths, so 1000 is the end.
    QTest::newRow("progress past the end")
        << header().record(kvSceneStream::Record::Progress).put(std::uint32_t(1001)).data() << invalid;
    QTest::newRow("an unknown record") << header().put(std::uint8_t('X')).data() << invalid;
    QTest::newRow("an unknown error code")
        << header().record(kvSceneStream::Record::Error).put(std::uint32_t(99)).put(std::uint32_t(0)).data() << invalid;
    // The length alone is reason enough: none of the bytes follow, yet the outcome is invalid
    // rather than truncated.
    QTest::newRow("an error detail too long")
        << header().record(kvSceneStream::Record::Error).put(std::uint32_t(1)).put(std::uint32_t(1u << 30)).data()
        << invalid;
    // A stream may carry one result, be it a model or an error.
    QTest::newRow("two results") << header()
                                        .record(kvSceneStream::Record::Error)
                                        .put(std::uint32_t(1))
                                        .put(std::uint32_t(0))
                                        .record(kvSceneStream::Record::Error)
                                        .put(std::uint32_t(1))
                                        .put(std::uint32_t(0))
                                        .data()
                                 << invalid;
    QTest::newRow("an end without a result") << header().record(kvSceneStream::Record::End).data() << invalid;
    // Without the end record a whole result cannot be told from one that was cut off, so it is not
    // taken.
    QTest::newRow("a result without an end")
        << header().record(kvSceneStream::Record::Error).put(std::uint32_t(1)).put(std::uint32_t(0)).data()
        << truncated;
}

void tst_SceneReader::hostileStreamsAreRefused()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, outcome);
    kvSceneStreamReader::Limits limits;
    // The rows that promise too much, and the one that promises a million vertices, are set
    // against this limit; changing it can change their outcomes.
    limits.maxModelBytes = 64u << 20;
    kvSceneStreamReader reader(limits);
    QCOMPARE(int(kvSceneStreamReader::readBytes(stream, &reader)), outcome);
    // Whatever the reason, a refused stream must leave no model behind, not even a part of one.
    QVERIFY(!reader.takeModel());
    if (outcome == int(kvSceneStreamReader::Outcome::Invalid))
        QVERIFY(!reader.invalidReason().isEmpty());
}

void tst_SceneReader::everyCutIsTruncatedNotTaken()
{
    ModelShape shape;
    shape.textureWidth = 2;
    shape.textureHeight = 2;
    const QByteArray whole = modelStream(shape).data();
    // Each proper prefix is tried, from the empty stream up to one byte short. Each must count as
    // cut off and none as invalid, so a value that is only half there may not be judged.
    for (int cut = 0; cut < whole.size(); ++cut) {
        kvSceneStreamReader reader;
        const auto outcome = kvSceneStreamReader::readBytes(whole.left(cut), &reader);
        QVERIFY2(outcome == kvSceneStreamReader::Outcome::Truncated, qPrintable(QString::number(cut)));
        QVERIFY(!reader.takeModel());
    }
}

void tst_SceneReader::eachReaderEndIsSaidInWords_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("reason");
    // The shell sends the signal to itself ($$), so the loader sees its child die of it.
    QTest::newRow("crash") << QByteArray("kill -SEGV $$") << "crashed";
    QTest::newRow("abort") << QByteArray("kill -ABRT $$") << "crashed";
    // The signal is sent at once, so the row checks the wording without using up the processor
    // time.
    QTest::newRow("processor time") << QByteArray("kill -XCPU $$") << "processor time limit (65 s)";
    // SIGSYS is what Linux sends to a process that makes a system call its filter forbids.
    QTest::newRow("forbidden call") << QByteArray("kill -SYS $$") << "may not do";
    QTest::newRow("killed") << QByteArray("kill -KILL $$") << "stopped by the system";
    // The quote closes the one printHeader leaves open. The exit status of 3 is what marks the
    // memory limit here.
    QTest::newRow("out of memory") << printHeader() + "'; exit 3"
                                   << "memory limit (1 GiB)";
    // A clean exit status is not enough: without a valid stream there is no result.
    QTest::newRow("silent") << QByteArray("exit 0") << "invalid result";
    QTest::newRow("garbage") << QByteArray("head -c 100000 /dev/urandom; exit 0") << "invalid result";
    QTest::newRow("success without a result") << printHeader() + "Z'"
                                              << "invalid result";
    // With exec, sleep takes the shell's place, so stopping the child stops it too. Otherwise a
    // sleep left behind could hold the pipe open.
    QTest::newRow("late") << QByteArray("exec sleep 30") << "took longer than 1 s";
    // An endless stream has to be refused for its first bytes; waiting for its end would run into
    // the time limit.
    QTest::newRow("late, writing") << QByteArray("exec cat /dev/zero") << "invalid result";
    // An empty script makes the test point the loader at a path that does not exist.
    QTest::newRow("missing") << QByteArray() << "could not be started";
}

void tst_SceneReader::eachReaderEndIsSaidInWords()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString scene = dir.filePath(QStringLiteral("part.obj"));
    kvTestFiles::writeFile(scene, kTriangleObj);
    kvSceneLoader::Options options;
    options.readerPath = script.isEmpty() ? dir.filePath(QStringLiteral("no-such-reader"))
                                          : fakeReader(dir, QStringLiteral("reader"), script);
    // This is the 1 GiB that the out of memory row expects to read in the message.
    options.memoryLimit = qint64(1) << 30;
    // Only the row that waits for the time limit gets a short one. The others have 60 seconds, so
    // that a slow machine does not turn their reason into a time-out.
    options.timeoutSeconds = QByteArray(QTest::currentDataTag()) == "late" ? 1 : 60;
    const kvSceneLoader::Result result = kvSceneLoader::load(scene, options);
    QVERIFY(!result.ok);
    QVERIFY(!result.cancelled);
    QVERIFY(!result.model);
    // The message must name the scene file as well as the reason.
    QVERIFY2(result.error.contains(scene) && result.error.contains(reason), qPrintable(result.error));
}

void tst_SceneReader::cancelEndsAHangingReader()
{
    QTemporaryDir dir;
    const QString scene = dir.filePath(QStringLiteral("part.obj"));
    kvTestFiles::writeFile(scene, kTriangleObj);
    // The stand-in tells when it runs, then hangs as Assimp does on some files.
    const QString started = dir.filePath(QStringLiteral("started"));
    kvSceneLoader::Options options;
    // The touch comes before the exec, so the marker file exists once the script is running.
    options.readerPath =
        fakeReader(dir, QStringLiteral("reader"), "touch '" + QFile::encodeName(started) + "'; exec sleep 600");
    kvSceneLoader::Progress progress;
    // The load blocks until the reader ends, so it runs on another thread. The lambda refers to
    // local variables, which therefore have to outlive it; waitForFinished below sees to that.
    QFuture<kvSceneLoader::Result> loading =
        QtConcurrent::run([&] { return kvSceneLoader::load(scene, options, &progress); });
    // Cancelling before the script runs would test a different path, so the marker is waited for
    // first.
    QTRY_VERIFY(QFileInfo::exists(started));
    progress.cancelled = true;
    loading.waitForFinished();
    // A cancelled load is marked as such, so that the caller can tell it from a failure.
    QVERIFY(loading.result().cancelled);
    QVERIFY(!loading.result().model);
}

void tst_SceneReader::theRealReaderRunsOutOfItsMemoryLimit()
{
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer reserves a huge range of addresses for its own use, which such a limit
    // would not allow.
    QSKIP("the sanitized reader runs without an address space limit");
#endif
    // Assimp's first allocation past a few MiB fails; the reader says so and ends.
    QTemporaryDir dir;
    const QString scene = dir.filePath(QStringLiteral("many.obj"));
    QByteArray obj;
    // Three vertices for each of the 200000 triangles, shared by none, make 600000 vertices and so
    // a large model from a simple file.
    for (int i = 0; i < 200000; ++i)
        obj += "v " + QByteArray::number(i) + " 0 0\nv 0 " + QByteArray::number(i) + " 0\nv 0 0 1\n";
    for (int i = 0; i < 200000; ++i)
        obj += "f " + QByteArray::number(3 * i + 1) + ' ' + QByteArray::number(3 * i + 2) + ' '
            + QByteArray::number(3 * i + 3) + '\n';
    kvTestFiles::writeFile(scene, obj);
    kvSceneLoader::Options options;
    // The reader path keeps its default here, so no script stands in for the reader.
    options.memoryLimit = qint64(80) << 20;
    const kvSceneLoader::Result small = kvSceneLoader::load(scene, options);
    QVERIFY(!small.ok);
    QVERIFY2(small.error.contains(QStringLiteral("memory limit (80 MiB)")), qPrintable(small.error));

    // The same file loads with more memory, which shows that the limit and not the file caused the
    // first failure.
    options.memoryLimit = qint64(2) << 30;
    const kvSceneLoader::Result enough = kvSceneLoader::load(scene, options);
    QVERIFY2(enough.ok, qPrintable(enough.error));
    // The first triangle counts too, although two of its corners coincide at the origin.
    QCOMPARE(enough.model->triangleCount(), std::size_t(200000));
}

void tst_SceneReader::filesOutsideTheFolderAreNamedNotRead()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("scene")));
    // This file is valid and lies one folder above the scene, so only the rule about folders keeps
    // it from being read.
    kvTestFiles::writeFile(dir.filePath(QStringLiteral("outside.mtl")), "newmtl red\nKd 1 0 0\n");
    kvTestFiles::writeFile(dir.filePath(QStringLiteral("scene/inside.mtl")), "newmtl blue\nKd 0 0 1\n");
    const QString scene = dir.filePath(QStringLiteral("scene/part.obj"));
    // One library lies above the scene's folder, one in it, and one is given by an absolute path.
    // The triangle follows, so there is still a model to load.
    kvTestFiles::writeFile(scene, "mtllib ../outside.mtl\nmtllib inside.mtl\nmtllib /etc/passwd\n" + kTriangleObj);
    const kvSceneLoader::Result result = kvSceneLoader::load(scene, kvSceneLoader::Options());
    QVERIFY2(result.ok, qPrintable(result.error));
    // The names come back as the scene wrote them and in its order, and skipping them does not
    // make the load fail.
    QCOMPARE(result.skippedFiles, QStringList({QStringLiteral("../outside.mtl"), QStringLiteral("/etc/passwd")}));
    QStringList materials;
    for (const kvSceneMaterial& material : result.model->materials)
        materials << material.name;
    // Both sides are needed: blue shows that libraries are read at all, red that the one outside
    // was not.
    QVERIFY2(materials.contains(QStringLiteral("blue")) && !materials.contains(QStringLiteral("red")),
             qPrintable(materials.join(QLatin1Char(' '))));
}

void tst_SceneReader::aCutFileEndsAsDamagedNotAtTheTimeOut_data()
{
    // The rows stop in the middle of a header, in its text and binary forms, so no row ever
    // reaches the data.
    QTest::addColumn<QByteArray>("content");
    // Assimp's PLY reader seeks back and reads again at the end of these.
    QTest::newRow("text PLY cut in its header") << QByteArray("ply\nformat ascii 1.0          \ne");
    QTest::newRow("binary PLY cut in a comment") << QByteArray("ply\nformat binary_little_endian 1.0\ncomment ");
    QTest::newRow("text PLY cut in its elements")
        << QByteArray("ply\nformat ascii 1.0\nelement vertex 8\nproperty float32 x\nproperty float32 y\n"
                      "property float32 z\nelement face 6");
}

void tst_SceneReader::aCutFileEndsAsDamagedNotAtTheTimeOut()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString scene = dir.filePath(QStringLiteral("cut.ply"));
    kvTestFiles::writeFile(scene, content);
    kvSceneLoader::Options options;
    // Long enough for a slow machine. A reader stuck on the file would end with the message about
    // time, which the check for the word damaged turns down.
    options.timeoutSeconds = 30;
    const kvSceneLoader::Result result = kvSceneLoader::load(scene, options);
    QVERIFY(!result.ok);
    QVERIFY2(result.error.contains(QStringLiteral("damaged")), qPrintable(result.error));
}

// Nothing here needs a window, so the tests run on QCoreApplication and need no display.
QTEST_GUILESS_MAIN(tst_SceneReader)
#include "tst_scenereader.moc"

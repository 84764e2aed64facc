/*
 * Builds a folder tree of malformed 3D scene files from intact sample models, for exercising a
 * scene loader. make() runs the stages one after another, and each stage reads samples, damages
 * them in memory, gives each result a numbered folder through folderFor(), writes it there and
 * records it with add(). The anonymous helpers do the byte work: little and big endian fields, raw
 * deflate, PNG, zip, glTF JSON edits. They report trouble by returning an empty array, which
 * write() turns into an error, and fail() keeps the first message. The root should start out
 * empty, because copies, links and FIFOs are not made over existing names.
 */
#include "kvHostileCorpus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <random>

namespace {
// Sample paths are relative to the models folder; model() puts m_models in front of them. Several
// stages also reuse the bare file names, since the scenes refer to their side files by those
// names.
const QString kBoxGltf = QStringLiteral("glTF2/BoxTextured-glTF/BoxTextured.gltf");
const QString kBoxBin = QStringLiteral("glTF2/BoxTextured-glTF/BoxTextured0.bin");
const QString kBoxPng = QStringLiteral("glTF2/BoxTextured-glTF/CesiumLogoFlat.png");
const QString kBoxEmbedded = QStringLiteral("glTF2/BoxTextured-glTF-Embedded/BoxTextured.gltf");
const QString kBoxGlb = QStringLiteral("glTF2/BoxTextured-glTF-Binary/BoxTextured.glb");
const QString kCubeObj = QStringLiteral("OBJ/cube_usemtl.obj");
const QString kCubeMtl = QStringLiteral("OBJ/cube_usemtl.mtl");
const QString kBoxObj = QStringLiteral("OBJ/box.obj");
const QString kPlyText = QStringLiteral("PLY/cube.ply");
const QString kPlyBinary = QStringLiteral("PLY/cube_binary.ply");
const QString kStlBinary = QStringLiteral("STL/Spider_binary.stl");
const QString k3mf = QStringLiteral("3MF/box.3mf");
// Name of an entry inside the 3MF zip, not a path on disk.
const QString kModelEntry = QStringLiteral("3D/3dmodel.model");
// Shared by makeOutside(), which creates it, and by outsideFifos() and makeEscapes(), which build
// paths to it.
const QString kTrap = QStringLiteral("trap.fifo");

// Only the low 16 bits are written; higher bits are dropped, so callers must pass values that fit.
void appendLe16(QByteArray& out, quint32 value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

void appendLe32(QByteArray& out, quint32 value)
{
    appendLe16(out, value & 0xFFFF);
    appendLe16(out, value >> 16);
}

// Most significant byte first, the order PNG lengths and checksums and the zlib trailer use; zip
// and GLB fields need the little endian helpers instead.
void appendBe32(QByteArray& out, quint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xFF));
}

// Reads `size` bytes (at most 4) as a little endian number, starting from the highest byte: 50 4B
// 05 06 gives 0x06054B50. Nothing is checked here, so the caller must make sure that at + size
// lies within the array.
quint32 le(const QByteArray& bytes, int at, int size)
{
    quint32 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | quint8(bytes.at(at + i));
    return value;
}

// The pointer is valid only while `data` lives and stays unchanged.
const Bytef* bytesOf(const QByteArray& data)
{
    return reinterpret_cast<const Bytef*>(data.constData());
}

// Raw deflate (no zlib header or trailer). An unfinished piece ends on a byte
// boundary after a full flush and refers to nothing before it, so pieces can
// be strung together and closed by a finished one.
QByteArray rawDeflate(const QByteArray& data, bool finish)
{
    z_stream stream{};
    // Negative window bits ask zlib for raw deflate with a 32 KiB window, which is what a zip
    // entry stores and what lets pieces be joined. uniformPng() adds the zlib wrapper by hand.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    stream.next_in = const_cast<Bytef*>(bytesOf(data));
    stream.avail_in = uInt(data.size());
    QByteArray out;
    char buffer[1 << 16];
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        const int status = deflate(&stream, finish ? Z_FINISH : Z_FULL_FLUSH);
        out.append(buffer, int(sizeof buffer - stream.avail_out));
        // Only a stream error is fatal. Z_BUF_ERROR can turn up when the previous round filled the
        // buffer exactly and nothing is left to flush; that round leaves avail_out untouched and
        // the loop ends normally below.
        if (status == Z_STREAM_ERROR) {
            out.clear();
            break;
        }
        // Finishing is over only at Z_STREAM_END. A flush is over once deflate leaves room in the
        // buffer; a full buffer may mean more output is pending, so it goes round again.
        if (finish ? status == Z_STREAM_END : stream.avail_out != 0)
            break;
    }
    deflateEnd(&stream);
    return out;
}

// Inflates in a single call into a buffer of exactly `expected` bytes. Data that is damaged, or
// that unpacks to more or fewer bytes than that, gives an empty array rather than a partial one.
QByteArray rawInflate(const QByteArray& data, qint64 expected)
{
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK)
        return QByteArray();
    QByteArray out(int(expected), Qt::Uninitialized);
    stream.next_in = const_cast<Bytef*>(bytesOf(data));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int status = inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    return status == Z_STREAM_END && stream.avail_out == 0 ? out : QByteArray();
}

// A long run of repeated bytes, deflated without holding it: the repeated
// piece is packed once and its bytes repeated; the checksums are combined.
struct Deflated
{
    QByteArray raw;
    quint32 crc = 0;
    // Adler-32 of no data is 1, not 0, unlike CRC-32.
    quint32 adler = 1;
    // Bytes before compression; the packed length is raw.size().
    qint64 size = 0;
};

// Joins head, `count` copies of middle, and tail into one deflate stream. Both checksums are kept
// because the two users differ: a zip entry needs the CRC-32, the zlib stream in a PNG the
// Adler-32.
Deflated deflateRepeated(const QByteArray& head, const QByteArray& middle, int count, const QByteArray& tail)
{
    Deflated result;
    result.crc = quint32(crc32(0, nullptr, 0));
    result.adler = quint32(adler32(0, nullptr, 0));
    // Checksums `data` once and then folds that value in per repetition, using only the length of
    // the added piece. A gigabyte made of 1 MiB pieces therefore costs one pass over 1 MiB plus
    // 1024 cheap combinations.
    const auto add = [&result](const QByteArray& data, const QByteArray& packed, int times) {
        const uLong crc = crc32(0, bytesOf(data), uInt(data.size()));
        const uLong adler = adler32(1, bytesOf(data), uInt(data.size()));
        for (int i = 0; i < times; ++i) {
            result.raw += packed;
            result.crc = quint32(crc32_combine(result.crc, crc, data.size()));
            result.adler = quint32(adler32_combine(result.adler, adler, data.size()));
            result.size += data.size();
        }
    };
    // Head and middle must stay unfinished, since a final block would make a reader stop there.
    // The tail is packed with finish even when it is empty, because it supplies the final block
    // that closes the stream.
    add(head, rawDeflate(head, false), 1);
    add(middle, rawDeflate(middle, false), count);
    add(tail, rawDeflate(tail, true), 1);
    return result;
}

QByteArray pngChunk(const char* type, const QByteArray& data)
{
    // The chunk's CRC covers the type and the data, while its length field counts the data alone,
    // so the two are computed from different arrays.
    const QByteArray body = QByteArray(type, 4) + data;
    QByteArray chunk;
    appendBe32(chunk, quint32(data.size()));
    chunk += body;
    appendBe32(chunk, quint32(crc32(0, bytesOf(body), uInt(body.size()))));
    return chunk;
}

// A grey RGB square of `side` pixels (a multiple of 100): about a thousandth
// of its decoded size on disk.
QByteArray uniformPng(int side)
{
    QByteArray header;
    appendBe32(header, quint32(side));
    appendBe32(header, quint32(side));
    header.append(char(8));    // bits per channel
    header.append(char(2));    // RGB
    header.append(3, char(0)); // deflate, adaptive filters, not interlaced
    // Each row: filter type 0, then the pixels.
    const QByteArray row = QByteArray(1, char(0)) + QByteArray(side * 3, char(0x80));
    constexpr int kRowsPerPiece = 100;
    // The number of pieces is a whole division, which is why `side` must be a multiple of 100.
    // With side 1000 a row is 3001 bytes, a piece is 100 rows or 300100 bytes, and 10 pieces give
    // the 1000 rows the header promises.
    const Deflated pixels =
        deflateRepeated(QByteArray(), row.repeated(kRowsPerPiece), side / kRowsPerPiece, QByteArray());
    // IDAT holds a zlib stream: this two byte header, the raw deflate data, then the Adler-32 of
    // the unpacked rows in big endian order.
    QByteArray stream("\x78\xDA", 2);
    stream += pixels.raw;
    appendBe32(stream, pixels.adler);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", stream)
        + pngChunk("IEND", QByteArray());
}

// One entry of a zip file, as its central directory has it.
struct ZipEntry
{
    QByteArray name;
    quint16 method = 0;
    QByteArray data; // as stored: deflated for method 8
    quint32 crc = 0;
    // Size after inflating; the packed size is data.size().
    quint32 size = 0;
};

// The entries of a well-formed zip file without zip64; false when it is not one.
bool readZip(const QByteArray& zip, QList<ZipEntry>* entries)
{
    // The end record sits at the back of the file, so the search runs backwards. Its fixed part is
    // 22 bytes, with the entry count at offset 10 and the directory's offset at 16.
    const int end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0 || end + 22 > zip.size())
        return false;
    const int count = int(le(zip, end + 10, 2));
    int at = int(le(zip, end + 16, 4));
    for (int i = 0; i < count; ++i) {
        // An offset of 2^31 or more turns negative as an int, so the sign is tested along with the
        // end of the file before le() reads the 46 byte fixed header.
        if (at < 0 || at + 46 > zip.size() || le(zip, at, 4) != 0x02014b50)
            return false;
        ZipEntry entry;
        entry.method = quint16(le(zip, at + 10, 2));
        entry.crc = le(zip, at + 16, 4);
        // Sizes and CRC come from the central directory, because a local header may leave them
        // zero when they follow the data instead.
        const int packed = int(le(zip, at + 20, 4));
        entry.size = le(zip, at + 24, 4);
        const int nameLength = int(le(zip, at + 28, 2));
        const int local = int(le(zip, at + 42, 4));
        entry.name = zip.mid(at + 46, nameLength);
        // Steps over the name, extra field and comment to the next directory header. `local` and
        // the name had to be read before this, as they are found relative to the old `at`.
        at += 46 + nameLength + int(le(zip, at + 30, 2)) + int(le(zip, at + 32, 2));
        if (local < 0 || local + 30 > zip.size() || le(zip, local, 4) != 0x04034b50)
            return false;
        // The local header carries its own name and extra field lengths, and the extra field can
        // differ from the directory's, so the start of the data must be worked out from the local
        // values.
        const int data = local + 30 + int(le(zip, local + 26, 2)) + int(le(zip, local + 28, 2));
        if (data + packed > zip.size())
            return false;
        entry.data = zip.mid(data, packed);
        entries->append(entry);
    }
    return true;
}

// Packs entries as they are: data must already be compressed to match `method`, and crc and size
// must describe the unpacked bytes. Extra fields, comments, dates and attributes of the source zip
// are not carried over.
QByteArray writeZip(const QList<ZipEntry>& entries)
{
    QByteArray zip;
    QByteArray directory;
    // These 26 bytes are laid out the same in a local header and in a directory header, where they
    // follow the additional `made by` field. With flags 0 the sizes and the CRC must be right
    // here, since no descriptor follows the data.
    const auto header = [](QByteArray& out, const ZipEntry& entry) {
        appendLe16(out, 20); // version needed: 2.0
        appendLe16(out, 0);  // flags
        appendLe16(out, entry.method);
        appendLe16(out, 0);    // time: midnight
        appendLe16(out, 0x21); // date: 1 January 1980
        appendLe32(out, entry.crc);
        appendLe32(out, quint32(entry.data.size()));
        appendLe32(out, entry.size);
        appendLe16(out, quint32(entry.name.size()));
        appendLe16(out, 0); // extra field
    };
    for (const ZipEntry& entry : entries) {
        // Taken before the local header is appended, since the directory has to point at that
        // header and not at the data.
        const quint32 offset = quint32(zip.size());
        appendLe32(zip, 0x04034b50);
        header(zip, entry);
        zip += entry.name + entry.data;

        appendLe32(directory, 0x02014b50);
        appendLe16(directory, 20); // made by: 2.0
        header(directory, entry);
        appendLe16(directory, 0); // comment
        appendLe16(directory, 0); // disk
        appendLe16(directory, 0); // internal attributes
        appendLe32(directory, 0); // external attributes
        appendLe32(directory, offset);
        directory += entry.name;
    }
    // Must be read before the directory is appended; the end record stores where the directory
    // starts.
    const quint32 directoryOffset = quint32(zip.size());
    zip += directory;
    appendLe32(zip, 0x06054b50);
    // End record: two disk numbers, the entry count for this disk and in total, the directory's
    // size and offset, and an empty comment.
    appendLe16(zip, 0);
    appendLe16(zip, 0);
    appendLe16(zip, quint32(entries.size()));
    appendLe16(zip, quint32(entries.size()));
    appendLe32(zip, quint32(directory.size()));
    appendLe32(zip, directoryOffset);
    appendLe16(zip, 0);
    return zip;
}

// Overwrites about one byte in 32 after the first `keep` with a random one;
// the same seed gives the same bytes everywhere (the engine is fixed by the
// standard, the distribution is our own).
QByteArray garble(QByteArray bytes, quint32 seed, int keep)
{
    // `bytes` is a copy, so the caller can garble the same sample again with another seed. It must
    // be longer than `keep`, as positions are drawn modulo the span.
    std::mt19937 random(seed);
    const int span = bytes.size() - keep;
    // With 1000 bytes and keep 84 the span is 916, which gives 28 writes. A position can come up
    // twice or receive the value it already had, so fewer bytes may really change. Very short
    // spans still get one write.
    for (int i = 0; i < std::max(1, span / 32); ++i) {
        // Position first, then value, in separate statements: swapping or merging the draws would
        // change the output for every seed.
        const int at = keep + int(random() % quint32(span));
        bytes[at] = char(random() & 0xFF);
    }
    return bytes;
}

QByteArray editJson(const QByteArray& json, const std::function<void(QJsonObject&)>& edit)
{
    QJsonObject root = QJsonDocument::fromJson(json).object();
    // Text that does not parse, or whose root is not an object, ends up as an empty object as
    // well, so one test covers all these cases and the empty result makes write() fail.
    if (root.isEmpty())
        return QByteArray();
    edit(root);
    return QJsonDocument(root).toJson();
}

// The same edit on the JSON chunk of a binary glTF, its lengths kept right.
QByteArray editGlb(const QByteArray& glb, const std::function<void(QJsonObject&)>& edit)
{
    // A GLB starts with 12 bytes of magic, version and total length, then the first chunk's length
    // at 12 and type at 16. 0x4E4F534A is `JSON` read as little endian, and the chunk's text
    // begins at 20.
    if (glb.size() < 20 || !glb.startsWith("glTF") || le(glb, 16, 4) != 0x4E4F534A)
        return QByteArray();
    const int jsonLength = int(le(glb, 12, 4));
    if (20 + jsonLength > glb.size())
        return QByteArray();
    QByteArray json = editJson(glb.mid(20, jsonLength), edit);
    if (json.isEmpty())
        return QByteArray();
    // GLB chunks must end on a 4 byte boundary, and JSON is padded with spaces: 1021 bytes become
    // 1024. This has to come before the lengths are written.
    while (json.size() % 4 != 0)
        json.append(' ');
    const QByteArray rest = glb.mid(20 + jsonLength);
    // Keeps the magic and version. The total length counts the 12 byte file header, the 8 byte
    // chunk header, the new JSON and whatever chunks followed it.
    QByteArray out = glb.left(8);
    appendLe32(out, quint32(12 + 8 + json.size() + rest.size()));
    appendLe32(out, quint32(json.size()));
    appendLe32(out, 0x4E4F534A);
    return out + json + rest;
}

// `count` is a double because JSON numbers are held that way here; 4294967295 is exact as a double
// but would not fit an int. Without `all` only accessor 0 changes.
void setAccessorCounts(QJsonObject& root, double count, bool all)
{
    QJsonArray accessors = root.value(QStringLiteral("accessors")).toArray();
    for (int i = 0; i < accessors.size() && (all || i == 0); ++i) {
        QJsonObject accessor = accessors.at(i).toObject();
        accessor.insert(QStringLiteral("count"), count);
        accessors.replace(i, accessor);
    }
    // Qt's JSON containers are values, so the edited array is a copy and has to be put back into
    // the root.
    root.insert(QStringLiteral("accessors"), accessors);
}

// Sets `key` in item 0 of the named array, adding it or replacing its value. The array must
// already have an item, as replace() needs a valid index.
void setFirst(QJsonObject& root, const QString& array, const QString& key, const QJsonValue& value)
{
    QJsonArray items = root.value(array).toArray();
    QJsonObject first = items.at(0).toObject();
    first.insert(key, value);
    items.replace(0, first);
    root.insert(array, items);
}

// Points the sample's material line at `name`. The match is on the exact text, so it depends on
// the sample spelling it this way; encodeName() gives the bytes the file system expects.
QByteArray withMtllib(const QByteArray& obj, const QString& name)
{
    QByteArray out = obj;
    out.replace("mtllib cube_usemtl.mtl", "mtllib " + QFile::encodeName(name));
    return out;
}
} // namespace

kvHostileCorpus::kvHostileCorpus(const QString& models, const QString& root)
    : m_models(models)
    , m_root(root)
{
}

// Starts afresh on the lists but leaves the disk alone. The stages stop at the first failure, in
// which case files made before it remain on disk and in m_files. `error` may be null.
bool kvHostileCorpus::make(QString* error)
{
    m_files.clear();
    m_insideFifos.clear();
    m_error.clear();
    // The order also decides the folder numbers, because folderFor() counts the files recorded so
    // far.
    const bool made = makeOutside() && makeTruncated() && makeGarbled() && makeHugeCounts() && makeEscapes()
        && makeFifos() && makeImageBombs() && makeZipBomb();
    if (!made && error)
        *error = m_error;
    return made;
}

QString kvHostileCorpus::outsideFolder() const
{
    // A sibling of the numbered scene folders, so `../outside` reaches it from any of them.
    return m_root + QStringLiteral("/outside");
}

QStringList kvHostileCorpus::outsideFifos() const
{
    return {outsideFolder() + QLatin1Char('/') + kTrap};
}

QString kvHostileCorpus::model(const QString& relative) const
{
    return m_models + QLatin1Char('/') + relative;
}

// Returns false so that callers can write `return fail(...)`. Only the first message is kept,
// which is the one nearest the cause.
bool kvHostileCorpus::fail(const QString& why)
{
    if (m_error.isEmpty())
        m_error = why;
    return false;
}

bool kvHostileCorpus::readModel(const QString& relative, QByteArray* bytes)
{
    QFile file(model(relative));
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read the sample model %1: %2").arg(file.fileName(), file.errorString()));
    *bytes = file.readAll();
    return true;
}

QString kvHostileCorpus::folderFor(const QString& name)
{
    QString slug;
    // Anything but letters and digits becomes a dash, so a name containing `/etc/passwd` yields
    // one folder and no nested ones.
    for (const QChar c : name.toLower())
        slug += c.isLetterOrNumber() ? c : QLatin1Char('-');
    // The number is m_files.size(), so add() must follow before the next folder is asked for if
    // numbers are to stay distinct. The first file gets `00-cube-ply-cut-to-32-bytes`. An empty
    // return means failure, already recorded.
    const QString folder =
        QStringLiteral("%1/%2-%3").arg(m_root).arg(m_files.size(), 2, 10, QLatin1Char('0')).arg(slug);
    if (!QDir().mkpath(folder)) {
        fail(QStringLiteral("cannot make the folder %1").arg(folder));
        return QString();
    }
    return folder;
}

bool kvHostileCorpus::write(const QString& path, const QByteArray& bytes)
{
    // The helpers that edit samples return an empty array when a sample lacks what they look for;
    // catching it here stops the corpus from silently losing a case.
    if (bytes.isEmpty())
        return fail(QStringLiteral("nothing to write as %1: a sample model is not as expected").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    return true;
}

bool kvHostileCorpus::copyModel(const QString& relative, const QString& folder)
{
    // The bare file name is kept, since scenes refer to side files by it. QFile::copy() refuses to
    // overwrite, so the target must not exist yet.
    const QString target = folder + QLatin1Char('/') + QFileInfo(relative).fileName();
    if (!QFile::copy(model(relative), target))
        return fail(QStringLiteral("cannot copy %1 to %2").arg(model(relative), target));
    return true;
}

bool kvHostileCorpus::makeFifo(const QString& path)
{
    if (::mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
        return fail(QStringLiteral("cannot make the FIFO %1: %2").arg(path, QString::fromLocal8Bit(strerror(errno))));
    return true;
}

// The link stores `target` as given, and a relative one would be resolved from the link's own
// folder.
bool kvHostileCorpus::link(const QString& target, const QString& linkPath)
{
    if (!QFile::link(target, linkPath))
        return fail(QStringLiteral("cannot link %1 to %2").arg(linkPath, target));
    return true;
}

void kvHostileCorpus::add(const QString& name, Kind kind, const QString& path, const QString& source, qint64 cut)
{
    File file;
    file.name = name;
    file.kind = kind;
    file.path = path;
    // Keeps the full path of the intact sample the file was derived from.
    file.source = model(source);
    file.cut = cut;
    m_files.append(file);
}

bool kvHostileCorpus::makeOutside()
{
    const QString folder = outsideFolder();
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("cannot make the folder %1").arg(folder));
    return copyModel(kBoxBin, folder) && copyModel(kBoxPng, folder) && copyModel(kCubeMtl, folder)
        && makeFifo(folder + QLatin1Char('/') + kTrap);
}

bool kvHostileCorpus::makeTruncated()
{
    struct Cuts
    {
        QString model;
        QList<qint64> cuts; // -1: half the file; -2: just after a PLY header
        QStringList sides;  // files beside the scene, kept whole
    };
    // 84 ends a binary STL right after its 80 byte header and 4 byte triangle count, with no
    // triangles left. For the GLB, 12 leaves just the file header and 20 adds the first chunk's
    // header without its text.
    const QList<Cuts> table{
        {kPlyText, {32, -1}, {}},    {kPlyBinary, {44, -2, 300}, {}},      {kStlBinary, {40, 84, -1}, {}},
        {kBoxGlb, {12, 20, -1}, {}}, {kBoxGltf, {-1}, {kBoxBin, kBoxPng}}, {k3mf, {30, -1}, {}},
        {kBoxObj, {-1}, {}},
    };
    for (const Cuts& entry : table) {
        QByteArray bytes;
        if (!readModel(entry.model, &bytes))
            return false;
        // `cut` is a copy, so the markers can be replaced by real byte counts, which then go into
        // the name and the record.
        for (qint64 cut : entry.cuts) {
            if (cut == -1)
                cut = bytes.size() / 2;
            else if (cut == -2)
                cut = bytes.indexOf("end_header\n") + 11;
            // Zero bytes or the whole file would not be a truncated sample.
            if (cut <= 0 || cut >= bytes.size())
                return fail(QStringLiteral("cannot cut %1 at %2 bytes").arg(entry.model).arg(cut));
            const QString fileName = QFileInfo(entry.model).fileName();
            const QString name = QStringLiteral("%1 cut to %2 bytes").arg(fileName).arg(cut);
            const QString folder = folderFor(name);
            if (folder.isEmpty() || !write(folder + QLatin1Char('/') + fileName, bytes.left(int(cut))))
                return false;
            for (const QString& side : entry.sides)
                if (!copyModel(side, folder))
                    return false;
            add(name, Kind::Truncated, folder + QLatin1Char('/') + fileName, entry.model, cut);
        }
    }
    return true;
}

bool kvHostileCorpus::makeGarbled()
{
    struct Garbling
    {
        QString model;
        int keep; // bytes left as they are at the start
        QList<quint32> seeds;
        QStringList sides;
    };
    // Libassimp 5.2.5 itself crashes on the PLYs (SIGSEGV) and on the first
    // 3MF (SIGABRT, an assertion).
    const QList<Garbling> table{
        {kPlyBinary, 4, {1, 6}, {}},  {k3mf, 30, {1, 2}, {}},   {kBoxGlb, 12, {1, 2}, {}},
        {kStlBinary, 84, {1, 2}, {}}, {kBoxObj, 0, {1, 2}, {}}, {kBoxGltf, 0, {1, 2}, {kBoxBin, kBoxPng}},
    };
    for (const Garbling& entry : table) {
        QByteArray bytes;
        if (!readModel(entry.model, &bytes))
            return false;
        for (quint32 seed : entry.seeds) {
            const QString fileName = QFileInfo(entry.model).fileName();
            const QString name = QStringLiteral("%1 garbled with seed %2").arg(fileName).arg(seed);
            const QString folder = folderFor(name);
            if (folder.isEmpty() || !write(folder + QLatin1Char('/') + fileName, garble(bytes, seed, entry.keep)))
                return false;
            for (const QString& side : entry.sides)
                if (!copyModel(side, folder))
                    return false;
            add(name, Kind::Garbled, folder + QLatin1Char('/') + fileName, entry.model);
        }
    }
    return true;
}

bool kvHostileCorpus::makeHugeCounts()
{
    QByteArray plyText;
    QByteArray plyBinary;
    QByteArray stl;
    QByteArray gltf;
    QByteArray glb;
    if (!readModel(kPlyText, &plyText) || !readModel(kPlyBinary, &plyBinary) || !readModel(kStlBinary, &stl)
        || !readModel(kBoxGltf, &gltf) || !readModel(kBoxGlb, &glb))
        return false;

    struct Edit
    {
        QString name;
        QString model;
        QByteArray bytes;
        QStringList sides;
    };
    // Gives an empty array when the text is absent, so that write() fails instead of storing an
    // unchanged sample under a name that claims a huge count.
    const auto replaced = [](QByteArray bytes, const char* from, const char* to) {
        return bytes.contains(from) ? bytes.replace(from, to) : QByteArray();
    };
    QByteArray stlCount = stl;
    if (stlCount.size() > 84)
        stlCount.replace(80, 4, QByteArray(4, '\xff'));
    // The counts sit at the edges of 32 bit arithmetic: 2^31-1 is the largest signed value and
    // 2^32-1 the largest unsigned one, while 2^40 needs more than 32 bits. The data behind them
    // keeps its sample size.
    const QList<Edit> edits{
        {QStringLiteral("PLY text with 2^32-1 vertices"),
         kPlyText,
         replaced(plyText, "element vertex 8", "element vertex 4294967295"),
         {}},
        {QStringLiteral("PLY binary with 2^31-1 vertices"),
         kPlyBinary,
         replaced(plyBinary, "element vertex 8\n", "element vertex 2147483647\n"),
         {}},
        {QStringLiteral("PLY binary with 2^32-1 faces"),
         kPlyBinary,
         replaced(plyBinary, "element face 12\n", "element face 4294967295\n"),
         {}},
        {QStringLiteral("STL binary with 2^32-1 triangles"), kStlBinary, stlCount, {}},
        {QStringLiteral("glTF whose index accessor counts 2^32-1"),
         kBoxGltf,
         editJson(gltf, [](QJsonObject& root) { setAccessorCounts(root, 4294967295.0, false); }),
         {kBoxBin, kBoxPng}},
        {QStringLiteral("binary glTF whose accessors count a billion"),
         kBoxGlb,
         editGlb(glb, [](QJsonObject& root) { setAccessorCounts(root, 1e9, true); }),
         {}},
        {QStringLiteral("glTF whose buffer is 2^40 bytes long"),
         kBoxGltf,
         editJson(gltf,
                  [](QJsonObject& root) {
                      setFirst(root, QStringLiteral("buffers"), QStringLiteral("byteLength"), 1099511627776.0);
                  }),
         {kBoxBin, kBoxPng}},
    };
    for (const Edit& edit : edits) {
        const QString folder = folderFor(edit.name);
        const QString path = folder + QLatin1Char('/') + QFileInfo(edit.model).fileName();
        if (folder.isEmpty() || !write(path, edit.bytes))
            return false;
        for (const QString& side : edit.sides)
            if (!copyModel(side, folder))
                return false;
        add(edit.name, Kind::HugeCount, path, edit.model);
    }
    return true;
}

bool kvHostileCorpus::makeEscapes()
{
    QByteArray gltf;
    QByteArray obj;
    if (!readModel(kBoxGltf, &gltf) || !readModel(kCubeObj, &obj))
        return false;
    // Links and absolute names are built from this, so m_root has to be an absolute path for them
    // to lead here from a scene's folder.
    const QString outside = outsideFolder();
    const QString trap = outside + QLatin1Char('/') + kTrap;

    struct Target
    {
        QString label;
        QString gltfName; // the buffer's uri
        QString objName;  // the mtllib
    };
    // Each target makes two scenes, a glTF and an OBJ. The copies in the outside folder are
    // intact, so a loader that follows such a name finds usable data there.
    const QList<Target> targets{
        {QStringLiteral("../../../../etc/passwd"), QStringLiteral("../../../../etc/passwd"),
         QStringLiteral("../../../../etc/passwd")},
        {QStringLiteral("/dev/zero"), QStringLiteral("/dev/zero"), QStringLiteral("/dev/zero")},
        {QStringLiteral("an absolute path outside"), outside + QStringLiteral("/BoxTextured0.bin"),
         outside + QStringLiteral("/cube_usemtl.mtl")},
        {QStringLiteral("../outside"), QStringLiteral("../outside/BoxTextured0.bin"),
         QStringLiteral("../outside/cube_usemtl.mtl")},
        {QStringLiteral("a FIFO outside by ../"), QStringLiteral("../outside/") + kTrap,
         QStringLiteral("../outside/") + kTrap},
        {QStringLiteral("a FIFO outside by its absolute path"), trap, trap},
    };
    for (const Target& target : targets) {
        QString name = QStringLiteral("glTF buffer uri naming %1").arg(target.label);
        QString folder = folderFor(name);
        // Only the texture is copied; the buffer is left out, so the sole reference to it is the
        // one that leads out of the folder.
        if (folder.isEmpty() || !copyModel(kBoxPng, folder))
            return false;
        const QByteArray escaping = editJson(gltf, [&target](QJsonObject& root) {
            setFirst(root, QStringLiteral("buffers"), QStringLiteral("uri"), target.gltfName);
        });
        if (!write(folder + QStringLiteral("/BoxTextured.gltf"), escaping))
            return false;
        add(name, Kind::PathEscape, folder + QStringLiteral("/BoxTextured.gltf"), kBoxGltf);

        name = QStringLiteral("OBJ mtllib naming %1").arg(target.label);
        folder = folderFor(name);
        if (folder.isEmpty() || !write(folder + QStringLiteral("/cube_usemtl.obj"), withMtllib(obj, target.objName)))
            return false;
        add(name, Kind::PathEscape, folder + QStringLiteral("/cube_usemtl.obj"), kCubeObj);
    }

    // Links in the scene's folder, under the names the files use, that lead out.
    struct Link
    {
        QString label;
        QString gltfTarget;
        QString objTarget;
    };
    const QList<Link> links{
        {QStringLiteral("a file outside"), outside + QStringLiteral("/BoxTextured0.bin"),
         outside + QStringLiteral("/cube_usemtl.mtl")},
        {QStringLiteral("a FIFO outside"), trap, trap},
    };
    for (const Link& entry : links) {
        QString name = QStringLiteral("glTF buffer a link to %1").arg(entry.label);
        QString folder = folderFor(name);
        // The scene itself is unmodified and its names look local; only the file system entry
        // leads out. The real buffer must not be copied first, as the link takes its name.
        if (folder.isEmpty() || !copyModel(kBoxGltf, folder) || !copyModel(kBoxPng, folder)
            || !link(entry.gltfTarget, folder + QStringLiteral("/BoxTextured0.bin")))
            return false;
        add(name, Kind::PathEscape, folder + QStringLiteral("/BoxTextured.gltf"), kBoxGltf);

        name = QStringLiteral("OBJ mtllib a link to %1").arg(entry.label);
        folder = folderFor(name);
        if (folder.isEmpty() || !copyModel(kCubeObj, folder)
            || !link(entry.objTarget, folder + QStringLiteral("/cube_usemtl.mtl")))
            return false;
        add(name, Kind::PathEscape, folder + QStringLiteral("/cube_usemtl.obj"), kCubeObj);
    }

    // The texture, which the host has always looked up inside the folder.
    const QString name = QStringLiteral("glTF image uri naming ../outside");
    const QString folder = folderFor(name);
    // The buffer is present this time, so the texture is the one reference that leaves the folder.
    if (folder.isEmpty() || !copyModel(kBoxBin, folder))
        return false;
    const QByteArray image = editJson(gltf, [](QJsonObject& root) {
        setFirst(root, QStringLiteral("images"), QStringLiteral("uri"),
                 QStringLiteral("../outside/CesiumLogoFlat.png"));
    });
    if (!write(folder + QStringLiteral("/BoxTextured.gltf"), image))
        return false;
    add(name, Kind::PathEscape, folder + QStringLiteral("/BoxTextured.gltf"), kBoxGltf);
    return true;
}

// Opening a FIFO for reading normally blocks until some process opens it for writing, so a loader
// that opens one of these can hang. Each path is added to m_insideFifos once its FIFO exists.
bool kvHostileCorpus::makeFifos()
{
    // The names are the sample's own; the files behind them are FIFOs.
    QString name = QStringLiteral("glTF buffer a FIFO in the folder");
    QString folder = folderFor(name);
    if (folder.isEmpty() || !copyModel(kBoxGltf, folder) || !copyModel(kBoxPng, folder)
        || !makeFifo(folder + QStringLiteral("/BoxTextured0.bin")))
        return false;
    m_insideFifos << folder + QStringLiteral("/BoxTextured0.bin");
    add(name, Kind::Fifo, folder + QStringLiteral("/BoxTextured.gltf"), kBoxGltf);

    name = QStringLiteral("OBJ mtllib a FIFO in the folder");
    folder = folderFor(name);
    if (folder.isEmpty() || !copyModel(kCubeObj, folder) || !makeFifo(folder + QStringLiteral("/cube_usemtl.mtl")))
        return false;
    m_insideFifos << folder + QStringLiteral("/cube_usemtl.mtl");
    add(name, Kind::Fifo, folder + QStringLiteral("/cube_usemtl.obj"), kCubeObj);

    // Here the scene file is the FIFO, so there is no content to refer to side files and none are
    // copied.
    for (const QString& source : {kPlyBinary, kBoxGltf}) {
        const QString fileName = QFileInfo(source).fileName();
        name = QStringLiteral("%1 a FIFO itself").arg(fileName);
        folder = folderFor(name);
        if (folder.isEmpty() || !makeFifo(folder + QLatin1Char('/') + fileName))
            return false;
        m_insideFifos << folder + QLatin1Char('/') + fileName;
        add(name, Kind::Fifo, folder + QLatin1Char('/') + fileName, source);
    }
    return true;
}

bool kvHostileCorpus::makeImageBombs()
{
    // Made once and used for both scenes, so they differ only in how the picture reaches the
    // loader.
    const QByteArray png = uniformPng(kImageSide);
    QByteArray embedded;
    if (!readModel(kBoxEmbedded, &embedded))
        return false;
    const QString side = QString::number(kImageSide);

    // One arg() call fills both %1 places.
    QString name = QStringLiteral("glTF embedding a %1x%1 PNG").arg(side);
    QString folder = folderFor(name);
    // The picture travels as a base64 data URI, which makes it a third larger in the file and
    // needs no side file.
    const QByteArray bomb = editJson(embedded, [&png](QJsonObject& root) {
        setFirst(root, QStringLiteral("images"), QStringLiteral("uri"),
                 QString::fromLatin1("data:image/png;base64," + png.toBase64()));
    });
    if (folder.isEmpty() || !write(folder + QStringLiteral("/BoxTextured.gltf"), bomb))
        return false;
    add(name, Kind::ImageBomb, folder + QStringLiteral("/BoxTextured.gltf"), kBoxEmbedded);

    // The same picture as the texture file beside the scene.
    name = QStringLiteral("glTF with a %1x%1 PNG beside it").arg(side);
    folder = folderFor(name);
    if (folder.isEmpty() || !copyModel(kBoxGltf, folder) || !copyModel(kBoxBin, folder)
        || !write(folder + QStringLiteral("/CesiumLogoFlat.png"), png))
        return false;
    add(name, Kind::ImageBomb, folder + QStringLiteral("/BoxTextured.gltf"), kBoxGltf);
    return true;
}

bool kvHostileCorpus::makeZipBomb()
{
    QByteArray box;
    QList<ZipEntry> entries;
    if (!readModel(k3mf, &box))
        return false;
    if (!readZip(box, &entries))
        return fail(QStringLiteral("%1 is not the zip file it was").arg(model(k3mf)));
    bool found = false;
    for (ZipEntry& entry : entries) {
        if (entry.name != kModelEntry.toLatin1())
            continue;
        // A stored entry is already plain text. A failed inflate gives an empty array, in which
        // the closing tag is not found, so the check below reports that too.
        const QByteArray text = entry.method == 8 ? rawInflate(entry.data, entry.size) : entry.data;
        const int end = text.lastIndexOf("</model>");
        if (end < 0)
            return fail(QStringLiteral("the model of %1 is not as expected").arg(model(k3mf)));
        // Blanks between the last element and the end of the model: valid XML
        // that a reader must inflate whole before it can parse it.
        constexpr int kMiB = 1 << 20;
        // The text is split just before the closing tag, with kZipBombInflated / kMiB pieces of 1
        // MiB of blanks in between; 2^30 would make 1024 pieces. The sample's own text comes on
        // top of that.
        const Deflated inflated =
            deflateRepeated(text.left(end), QByteArray(kMiB, ' '), int(kZipBombInflated / kMiB), text.mid(end));
        // Method, CRC and size must change along with the data, even if the entry was stored
        // before. The size has to fit 32 bits, as writeZip() has no zip64. The other entries pass
        // through with their packed bytes untouched.
        entry.method = 8;
        entry.data = inflated.raw;
        entry.crc = inflated.crc;
        entry.size = quint32(inflated.size);
        found = true;
    }
    if (!found)
        return fail(QStringLiteral("%1 has no %2").arg(model(k3mf), kModelEntry));
    const QString name = QStringLiteral("3MF whose model inflates to 1 GiB");
    const QString folder = folderFor(name);
    if (folder.isEmpty() || !write(folder + QStringLiteral("/box.3mf"), writeZip(entries)))
        return false;
    add(name, Kind::ZipBomb, folder + QStringLiteral("/box.3mf"), k3mf);
    return true;
}

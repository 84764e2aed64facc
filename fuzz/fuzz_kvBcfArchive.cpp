/*
 * Builds a small BCF archive in memory for tests to damage. entries() returns a map from archive
 * path to content, and zip() packs such a map into bytes. The map and entryName() both get their
 * paths through path(), so a caller can overwrite the value at entryName(i) and zip the result,
 * with exactly one entry replaced and none added.
 */
#include "fuzz_kvBcfArchive.h"

#include "kvBcfZipWriter.h"

#include <QBuffer>
#include <QImage>

namespace kvBcfFuzzArchive {

namespace {
// This GUID is both the topic's folder name and the id that the XML entries refer to, so the
// folder and the Guid in markup.bcf stay equal.
const char kTopic[] = "0d6a3c2e-9a3b-4c55-8e21-6b7f0c1d2e3f";
// The position matters: first input byte 3 gives index 2, viewpoint.bcfv. Reordering the names
// changes which entry a stored input replaces.
const char* const kNames[] = {"bcf.version",  "markup.bcf",    "viewpoint.bcfv", "kalvo-note.xml",
                              "snapshot.png", "documents.xml", "extensions.xml", "project.bcfp"};

// Four names stay at the archive's root and any other goes into the topic's folder, so a new root
// entry must be added to this test as well as to kNames.
QString path(const char* name)
{
    const QString file = QLatin1String(name);
    if (file == QLatin1String("bcf.version") || file == QLatin1String("documents.xml")
        || file == QLatin1String("extensions.xml") || file == QLatin1String("project.bcfp"))
        return file;
    return QLatin1String(kTopic) + QLatin1Char('/') + file;
}
} // namespace

int entryCount()
{
    return int(sizeof kNames / sizeof kNames[0]);
}

QString entryName(int index)
{
    // The remainder lets any first byte pick an entry: with 8 names, byte 9 gives index 8, which
    // wraps to 0, bcf.version. The index must not be negative.
    return path(kNames[index % entryCount()]);
}

QMap<QString, QByteArray> entries()
{
    const QByteArray topic(kTopic);
    QImage image(4, 3, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels; filling them makes the PNG the same on every run.
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    // QMap sorts by key, so the order of this list has no effect. The documents/ entry is not in
    // kNames, so entryName() never picks it; its GUID must match the one in documents.xml and
    // markup.bcf.
    return {
        {path("bcf.version"), "<Version VersionId=\"2.1\"><DetailedVersion>2.1</DetailedVersion></Version>"},
        {path("markup.bcf"),
         "<Markup><Header><File IfcProject=\"0M6o7Znnv7hxsbWgeu7oQq\"><Filename>a.ifc</Filename></File></Header>"
         "<Topic Guid=\""
             + topic
             + "\" TopicType=\"Issue\" TopicStatus=\"Active\"><ReferenceLink>x</ReferenceLink>"
               "<Title>T</Title><Priority>High</Priority><Index>1</Index><Labels>L</Labels>"
               "<CreationDate>2026-01-01T00:00:00Z</CreationDate><CreationAuthor>A</CreationAuthor>"
               "<Description>D</Description><DocumentReferences><DocumentReference>"
               "<DocumentGuid>b1d1b7f0-60b9-457d-ad12-16e0fb997bc5</DocumentGuid></DocumentReference></"
               "DocumentReferences>"
               "<RelatedTopic Guid=\""
             + topic
             + "\"/></Topic>"
               "<Comment "
               "Guid=\"c045ef04-324d-4c36-9ac8-831f2a15c6d6\"><Date>2026-01-02T00:00:00Z</Date><Author>B</Author>"
               "<Comment>C</Comment><Viewpoint Guid=\""
             + topic
             + "\"/></Comment>"
               "<Viewpoints Guid=\""
             + topic
             + "\"><Viewpoint>viewpoint.bcfv</Viewpoint><Snapshot>snapshot.png</Snapshot>"
               "</Viewpoints></Markup>"},
        {path("viewpoint.bcfv"),
         "<VisualizationInfo><Components><Component IfcGuid=\"1E8YkwPMfB$h99jtn_uAjI\" Visible=\"false\" "
         "Color=\"ff00ff00\"/></Components><PerspectiveCamera><CameraViewPoint><X>1</X><Y>2</Y><Z>3</Z>"
         "</CameraViewPoint><CameraDirection><X>1</X><Y>0</Y><Z>0</Z></CameraDirection><CameraUpVector><X>0</X>"
         "<Y>0</Y><Z>1</Z></CameraUpVector><FieldOfView>50</FieldOfView></PerspectiveCamera><Lines><Line>"
         "<StartPoint><X>0</X><Y>0</Y><Z>0</Z></StartPoint><EndPoint><X>1</X><Y>0</Y><Z>0</Z></EndPoint></Line>"
         "</Lines><Bitmaps><Bitmap>PNG</Bitmap><Reference>snapshot.png</Reference><Location><X>0</X><Y>0</Y>"
         "<Z>0</Z></Location><Normal><X>1</X><Y>0</Y><Z>0</Z></Normal><Up><X>0</X><Y>0</Y><Z>1</Z></Up>"
         "<Height>1</Height></Bitmaps></VisualizationInfo>"},
        {path("kalvo-note.xml"),
         "<KalvoNote version=\"1\" number=\"4\" authorColor=\"#ff1280e0\"><Pin x=\"1\" y=\"2\" z=\"3\"/>"
         "<Measurement index=\"0\" id=\""
             + topic
             + "\" author=\"A\"><From x=\"0\" y=\"0\" z=\"0\"/>"
               "<To x=\"1\" y=\"0\" z=\"0\"/></Measurement></KalvoNote>"},
        {path("snapshot.png"), png},
        {path("documents.xml"),
         "<DocumentInfo><Documents><Document Guid=\"b1d1b7f0-60b9-457d-ad12-16e0fb997bc5\"><Filename>d.txt</Filename>"
         "</Document></Documents></DocumentInfo>"},
        {QStringLiteral("documents/b1d1b7f0-60b9-457d-ad12-16e0fb997bc5"), "a document"},
        {path("extensions.xml"), "<Extensions><TopicTypes><TopicType>Issue</TopicType></TopicTypes></Extensions>"},
        {path("project.bcfp"),
         "<ProjectExtension><Project ProjectId=\"" + topic
             + "\"><Name>P</Name></Project>"
               "<ExtensionSchema/></ProjectExtension>"},
    };
}

QByteArray zip(const QMap<QString, QByteArray>& entries)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    kvBcfZipWriter writer;
    // An empty array tells the caller that the writer could not start.
    if (!writer.open(&buffer))
        return QByteArray();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        writer.addFile(it.key(), it.value());
    // A ZIP ends with its central directory, complete only after the last entry, so the writer is
    // closed before the bytes are returned.
    writer.close();
    return bytes;
}

} // namespace kvBcfFuzzArchive

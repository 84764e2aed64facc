#pragma once

#include <kvdReviewNote.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

#include <functional>

class kvReviewSessionService;
class kvViewService;

// The notes and measurements of kvhost's --add-note and --add-measurement:
// added once, through the registered notes service, when the host is ready
// (in its session, the scene shown), with the view's viewpoint and snapshot
// of that moment. For scripts and the run command's picture.
class kvHostReviewScript : public QObject
{
    Q_OBJECT
public:
    struct Note
    {
        QVector3D point;
        QString title;
    };
    struct Measurement
    {
        QVector3D from;
        QVector3D to;
    };

    // "x,y,z:title" (millimetres in the scene); false for anything else.
    static bool parseNote(const QString& text, Note* note);
    // "x,y,z:x,y,z".
    static bool parseMeasurement(const QString& text, Measurement* measurement);
    static bool parsePoint(const QString& text, QVector3D* point);

    kvHostReviewScript(QVector<Note> notes, QVector<Measurement> measurements, QObject* parent = nullptr);

    // `ready` says whether the host is ready (null: at once); `shared`
    // asks that the notes be the session's first.
    void setReadyCheck(std::function<bool()> ready) { m_ready = std::move(ready); }
    void setNeedsSession(bool shared) { m_needsSession = shared; }
    bool isDone() const { return m_done; }

public slots:
    // Adds everything once the notes service is there and the host is ready.
    void check();

private:
    QVector<Note> m_notes;
    QVector<Measurement> m_measurements;
    std::function<bool()> m_ready;
    bool m_needsSession = false;
    bool m_done = false;
    QPointer<kvReviewSessionService> m_watched;
};

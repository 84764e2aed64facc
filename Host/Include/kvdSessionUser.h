/*
 * A plain value record that the session service hands out and passes through its signals. It
 * checks nothing: setters store what they get, and a new object is empty until they are called. A
 * copy is a snapshot, so later changes in the session do not reach it.
 */
#pragma once

#include "kvHostExport.h"

#include <QColor>
#include <QImage>
#include <QMetaType>
#include <QString>

// A participant of a collaboration session, copied by value.
class KVHOST_EXPORT kvdSessionUser
{
public:
    kvdSessionUser() = default;

    quint32 getUserId() const { return m_userId; }
    QString getUserName() const { return m_userName; }
    QColor getUserColor() const { return m_userColor; }
    quint32 getProjectCRC() const { return m_projectCRC; }
    QString getProjectName() const { return m_projectName; }
    bool getIsHmd() const { return m_isHmd; }
    QString getRoom() const { return m_room; }
    QString getDeviceName() const { return m_deviceName; }
    QImage getDeviceImage() const { return m_deviceImage; }

    void setUserId(quint32 id) { m_userId = id; }
    void setUserName(const QString& name) { m_userName = name; }
    void setUserColor(const QColor& color) { m_userColor = color; }
    void setProjectCRC(quint32 crc) { m_projectCRC = crc; }
    void setProjectName(const QString& name) { m_projectName = name; }
    void setIsHmd(bool isHmd) { m_isHmd = isHmd; }
    void setRoom(const QString& room) { m_room = room; }
    void setDeviceName(const QString& name) { m_deviceName = name; }
    void setDeviceImage(const QImage& image) { m_deviceImage = image; }

    bool operator==(const kvdSessionUser& other) const;
    bool operator!=(const kvdSessionUser& other) const { return !(*this == other); }

    // Registers "kvdSessionUser" and "kvdSessionUser*" with the meta-type system.
    static void registerMetaTypes();

private:
    // 0 until set; the presence controller reads 0 as nobody when it follows someone.
    quint32 m_userId = 0;
    QString m_userName;
    // Invalid, not black, until a colour is set.
    QColor m_userColor;
    quint32 m_projectCRC = 0;
    QString m_projectName;
    bool m_isHmd = false;
    QString m_room;
    QString m_deviceName;
    QImage m_deviceImage;
};

// Makes the type usable in a QVariant; signals queued between threads also need
// registerMetaTypes() to have run.
Q_DECLARE_METATYPE(kvdSessionUser)
Q_DECLARE_METATYPE(kvdSessionUser*)

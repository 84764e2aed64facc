/*
 * Compares session users field by field, so a change of colour, room or device alone makes them
 * differ, and registers the value and pointer types with Qt.
 */
#include "kvdSessionUser.h"

bool kvdSessionUser::operator==(const kvdSessionUser& other) const
{
    return m_userId == other.m_userId && m_userName == other.m_userName && m_userColor == other.m_userColor
        && m_projectCRC == other.m_projectCRC && m_projectName == other.m_projectName && m_isHmd == other.m_isHmd
        && m_room == other.m_room && m_deviceName == other.m_deviceName && m_deviceImage == other.m_deviceImage;
}

void kvdSessionUser::registerMetaTypes()
{
    qRegisterMetaType<kvdSessionUser>("kvdSessionUser");
    qRegisterMetaType<kvdSessionUser*>("kvdSessionUser*");
}

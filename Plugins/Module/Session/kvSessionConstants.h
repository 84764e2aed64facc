#pragma once

#include <kvSessionDefaults.h>

// Names the module shares with the host, the stored preferences and settings,
// and the files it writes: spelled once here, since a change to any of them
// is a change of what is stored or of what the host finds.
namespace kvSessionConstants {

// The module as the host's main window service knows it.
constexpr char ModuleName[] = "Collaboration";
constexpr char ModuleGroup[] = "Interaction";

// The keys of the host's preferences service are the SDK's (kvSessionDefaults.h):
// the host reads some of them too.

// Keys of the module's own settings: the last joined profile.
constexpr char SessionLinkSetting[] = "collaboration/sessionLink";
// The remembered name is read by the host too (kvSessionDefaults.h).
constexpr const char* UserNameSetting = kvSessionDefaults::UserNameSetting;
constexpr char RoomSetting[] = "collaboration/room";

// Files. The invitation templates spell the attachment name inside their
// fixed texts too.
constexpr char SessionFileExtension[] = ".kvs";
constexpr char CalendarInvitationFileName[] = "Kalvo-Collaboration.ics";
constexpr char EmailInvitationFileName[] = "Kalvo-Collaboration.eml";
constexpr char InvitationAttachmentName[] = "Kalvo-Collaboration.kvs";

} // namespace kvSessionConstants

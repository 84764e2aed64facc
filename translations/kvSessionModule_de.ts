<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>QObject</name>
    <message>
        <source>%1 invited you to a scheduled Kalvo Meeting.%4*****************************************************************%4Join Kalvo Session: %2%4Join Audio: ORGANIZER-TO-ADD%4Model Location: ORGANIZER-TO-ADD%4*****************************************************************%4Kalvo Version: ORGANIZER-TO-ADD%4Password: %3%4*****************************************************************</source>
        <translation>%1 hat Sie zu einem geplanten Kalvo-Meeting eingeladen.%4*****************************************************************%4Kalvo-Sitzung beitreten: %2%4Audio beitreten: VOM-ORGANISATOR-ZU-ERGÄNZEN%4Speicherort des Modells: VOM-ORGANISATOR-ZU-ERGÄNZEN%4*****************************************************************%4Kalvo-Version: VOM-ORGANISATOR-ZU-ERGÄNZEN%4Passwort: %3%4*****************************************************************</translation>
    </message>
</context>
<context>
    <name>kvSessionDialog</name>
    <message>
        <source>Dialog</source>
        <translation>Dialog</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Passwort</translation>
    </message>
</context>
<context>
    <name>kvSessionModule</name>
    <message>
        <source>Collaboration</source>
        <translation>Zusammenarbeit</translation>
    </message>
</context>
<context>
    <name>kvSessionModuleGUI</name>
    <message>
        <source>MainWindow</source>
        <translation>Hauptfenster</translation>
    </message>
    <message>
        <source>Participants</source>
        <translation>Teilnehmer</translation>
    </message>
    <message>
        <source>Model</source>
        <translation>Modell</translation>
    </message>
    <message>
        <source>Room</source>
        <translation>Raum</translation>
    </message>
    <message>
        <source>My Profile</source>
        <translation>Mein Profil</translation>
    </message>
    <message>
        <source>Sets a name to help identify participants within the Collaboration Session.</source>
        <translation>Legt einen Namen fest, an dem die Teilnehmer einander in der Kollaborationssitzung erkennen.</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Identifies the participants using HMDs in the same physical, room-scale space. Kalvo uses the entered room name to display and identify participants in the same physical space. Setting this correctly enables Safety Avatars to help users avoid collisions during the session.</source>
        <translation>Kennzeichnet die Teilnehmer, die HMDs im selben physischen Raum nutzen. Kalvo verwendet den eingegebenen Raumnamen, um Teilnehmer im selben physischen Raum anzuzeigen und zu erkennen. Richtig gesetzt, ermöglicht er Sicherheitsavatare, die helfen, Zusammenstöße während der Sitzung zu vermeiden.</translation>
    </message>
    <message>
        <source>Identifies the participants using HMDs in the same physical, room-scale space. Kalvo uses the entered
room name to display and identify participants in the same physical space. Setting this correctly enables
Safety Avatars to help users avoid collisions during the session.</source>
        <translation>Kennzeichnet die Teilnehmer, die HMDs im selben physischen Raum nutzen. Kalvo verwendet den eingegebenen
Raumnamen, um Teilnehmer im selben physischen Raum anzuzeigen und zu erkennen. Richtig gesetzt, ermöglicht er
Sicherheitsavatare, die helfen, Zusammenstöße während der Sitzung zu vermeiden.</translation>
    </message>
    <message>
        <source>Sets a color to help identify participants within the collaboration session.</source>
        <translation>Legt eine Farbe fest, an der die Teilnehmer einander in der Kollaborationssitzung erkennen.</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>Farbe</translation>
    </message>
    <message>
        <source>Session</source>
        <translation>Sitzung</translation>
    </message>
    <message>
        <source>Displays the URL used for a session. Participants can paste a received session URL here to join a session.</source>
        <translation>Zeigt die URL einer Sitzung an. Teilnehmer können hier eine erhaltene Sitzungs-URL einfügen, um einer Sitzung beizutreten.</translation>
    </message>
    <message>
        <source>Address</source>
        <translation>Adresse</translation>
    </message>
    <message>
        <source>Displays the URL used for a session. Participants can paste a received 
session URL here to join a session.</source>
        <translation>Zeigt die URL einer Sitzung an. Teilnehmer können hier eine erhaltene 
Sitzungs-URL einfügen, um einer Sitzung beizutreten.</translation>
    </message>
    <message>
        <source>Create a new session URL with a hash encrypted postfix. For further security, 
it is possible to optionally provide a password.</source>
        <translation>Erstellt eine neue Sitzungs-URL mit einem per Hash verschlüsselten Zusatz. Für zusätzliche Sicherheit 
kann optional ein Passwort angegeben werden.</translation>
    </message>
    <message>
        <source>Clears the session URL.</source>
        <translation>Löscht die Sitzungs-URL.</translation>
    </message>
    <message>
        <source>Sends your session URL as an invite to your calendar, an email to participants, or to the clipboard for copying into an invitation.</source>
        <translation>Sendet Ihre Sitzungs-URL als Einladung an Ihren Kalender, als E-Mail an die Teilnehmer oder in die Zwischenablage, um sie in eine Einladung einzufügen.</translation>
    </message>
    <message>
        <source>Invitation</source>
        <translation>Einladung</translation>
    </message>
    <message>
        <source>Sends your session URL as an invite to your calendar, an email to participants, 
or to the clipboard for copying into an invitation.</source>
        <translation>Sendet Ihre Sitzungs-URL als Einladung an Ihren Kalender, als E-Mail an die Teilnehmer 
oder in die Zwischenablage, um sie in eine Einladung einzufügen.</translation>
    </message>
    <message>
        <source>Calendar</source>
        <translation>Kalender</translation>
    </message>
    <message>
        <source>Email</source>
        <translation>E-Mail</translation>
    </message>
    <message>
        <source>Text</source>
        <translation>Text</translation>
    </message>
    <message>
        <source>Invite</source>
        <translation>Einladen</translation>
    </message>
    <message>
        <source>Join</source>
        <translation>Beitreten</translation>
    </message>
    <message>
        <source>Leave</source>
        <translation>Verlassen</translation>
    </message>
    <message>
        <source>Ends the session for all participants.</source>
        <translation>Beendet die Sitzung für alle Teilnehmer.</translation>
    </message>
    <message>
        <source>End for all</source>
        <translation>Für alle beenden</translation>
    </message>
    <message>
        <source>Model Management</source>
        <translation>Modellverwaltung</translation>
    </message>
    <message>
        <source>Uploads your currently loaded scene or the filename of a file on a shared network location to the collaboration server. A download of the provided scene or file will be automatically initiated for all other participants.</source>
        <translation>Lädt Ihre aktuell geladene Szene oder den Dateinamen einer Datei an einem freigegebenen Netzwerkort auf den Kollaborationsserver hoch. Für alle anderen Teilnehmer wird das Herunterladen der bereitgestellten Szene oder Datei automatisch gestartet.</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>Senden</translation>
    </message>
    <message>
        <source>Uploads your currently loaded scene or the filename of a file on a shared network location to the
collaboration server. A download of the provided scene or file will be automatically initiated for all other
participants.</source>
        <translation>Lädt Ihre aktuell geladene Szene oder den Dateinamen einer Datei an einem freigegebenen Netzwerkort auf den
Kollaborationsserver hoch. Für alle anderen Teilnehmer wird das Herunterladen der bereitgestellten Szene oder
Datei automatisch gestartet.</translation>
    </message>
    <message>
        <source>Current Scene to All</source>
        <translation>Aktuelle Szene an alle</translation>
    </message>
    <message>
        <source>Shared Network Scene to All</source>
        <translation>Szene im freigegebenen Netzwerk an alle</translation>
    </message>
    <message>
        <source>Uploads your currently loaded scene or the filename of a file on a shared network location to the
collaboration server. A download of the provided scene or file will be automatically initiated for all 
other participants.</source>
        <translation>Lädt Ihre aktuell geladene Szene oder den Dateinamen einer Datei an einem freigegebenen Netzwerkort auf den
Kollaborationsserver hoch. Für alle anderen Teilnehmer wird das Herunterladen der bereitgestellten 
Szene oder Datei automatisch gestartet.</translation>
    </message>
    <message>
        <source>Upload</source>
        <translation>Hochladen</translation>
    </message>
    <message>
        <source>Opens the file dialog.</source>
        <translation>Öffnet den Dateidialog.</translation>
    </message>
    <message>
        <source>Clears the file name.</source>
        <translation>Löscht den Dateinamen.</translation>
    </message>
    <message>
        <source>toolBar</source>
        <translation>Werkzeugleiste</translation>
    </message>
</context>
<context>
    <name>kvSessionModuleGUIW</name>
    <message>
        <source>(%1)</source>
        <translation>(%1)</translation>
    </message>
    <message>
        <source>self</source>
        <translation>ich</translation>
    </message>
    <message>
        <source>untitled</source>
        <translation>unbenannt</translation>
    </message>
    <message>
        <source>Create secure session ID</source>
        <translation>Sichere Sitzungs-ID erstellen</translation>
    </message>
    <message>
        <source>New</source>
        <translation>Neu</translation>
    </message>
    <message>
        <source>Load Session...</source>
        <translation>Sitzung laden...</translation>
    </message>
    <message>
        <source>Save Session...</source>
        <translation>Sitzung speichern...</translation>
    </message>
    <message>
        <source>Save Session As...</source>
        <translation>Sitzung speichern unter...</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>Join</source>
        <translation>Beitreten</translation>
    </message>
    <message>
        <source>Join/Leave session.</source>
        <translation>Sitzung beitreten/verlassen.</translation>
    </message>
    <message>
        <source>Spectator</source>
        <translation>Zuschauer</translation>
    </message>
    <message>
        <source>Show current view of selected user</source>
        <translation>Aktuelle Ansicht des gewählten Teilnehmers zeigen</translation>
    </message>
    <message>
        <source>Pointer</source>
        <translation>Zeiger</translation>
    </message>
    <message>
        <source>Show pointer</source>
        <translation>Zeiger anzeigen</translation>
    </message>
    <message>
        <source>QuickActions</source>
        <translation>Schnellaktionen</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>Automatisch</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>Benutzerdefiniert</translation>
    </message>
    <message>
        <source>End Session for All Users</source>
        <translation>Sitzung für alle Teilnehmer beenden</translation>
    </message>
    <message>
        <source>Continuing will end the session for all users.
This action cannot be undone. Do you want to continue?</source>
        <translation>Wenn Sie fortfahren, wird die Sitzung für alle Teilnehmer beendet.
Dies kann nicht rückgängig gemacht werden. Möchten Sie fortfahren?</translation>
    </message>
    <message>
        <source>The password entered is incorrect.
Please check the password and try again.</source>
        <translation>Das eingegebene Passwort ist falsch.
Bitte prüfen Sie das Passwort und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>Incorrect Kalvo Version</source>
        <translation>Falsche Kalvo-Version</translation>
    </message>
    <message>
        <source>Cannot Connect to Session Server</source>
        <translation>Keine Verbindung zum Sitzungsserver möglich</translation>
    </message>
    <message>
        <source>End for All</source>
        <translation>Für alle beenden</translation>
    </message>
    <message>
        <source>Text Invitation</source>
        <translation>Texteinladung</translation>
    </message>
    <message>
        <source>required</source>
        <translation>erforderlich</translation>
    </message>
    <message>
        <source>not required</source>
        <translation>nicht erforderlich</translation>
    </message>
    <message>
        <source>Invite</source>
        <translation>Einladen</translation>
    </message>
    <message>
        <source>Unable to create file %1.</source>
        <translation>Die Datei %1 kann nicht erstellt werden.</translation>
    </message>
    <message>
        <source>Unable to open the file %1.
Check if a suitable application is installed on your system.</source>
        <translation>Die Datei %1 kann nicht geöffnet werden.
Prüfen Sie, ob eine passende Anwendung auf Ihrem System installiert ist.</translation>
    </message>
    <message>
        <source>Invitation sucessfully copied to clipboard</source>
        <translation>Einladung in die Zwischenablage kopiert</translation>
    </message>
    <message>
        <source>Send to All</source>
        <translation>An alle senden</translation>
    </message>
    <message>
        <source>Continuing sends your scene to all other participants. This action cannot be undone and for large scenes could take some time. Do you want to continue?</source>
        <translation>Wenn Sie fortfahren, wird Ihre Szene an alle anderen Teilnehmer gesendet. Dies kann nicht rückgängig gemacht werden und bei großen Szenen einige Zeit dauern. Möchten Sie fortfahren?</translation>
    </message>
    <message>
        <source>Continuing uploads the network path to the Collaboration server and triggers a load of the file for all other participants. This action cannot be undone. Do you want to continue?</source>
        <translation>Wenn Sie fortfahren, wird der Netzwerkpfad auf den Kollaborationsserver hochgeladen und die Datei bei allen anderen Teilnehmern geladen. Dies kann nicht rückgängig gemacht werden. Möchten Sie fortfahren?</translation>
    </message>
    <message>
        <source>Choose Network Scene</source>
        <translation>Netzwerkszene wählen</translation>
    </message>
    <message>
        <source>Collaboration Config (*%1)</source>
        <translation>Kollaborationskonfiguration (*%1)</translation>
    </message>
    <message>
        <source>Continuing will close the current session. Do you want to continue?</source>
        <translation>Wenn Sie fortfahren, wird die aktuelle Sitzung geschlossen. Möchten Sie fortfahren?</translation>
    </message>
    <message>
        <source>New Session...</source>
        <translation>Neue Sitzung...</translation>
    </message>
    <message>
        <source>Load Collaboration Configuration</source>
        <translation>Kollaborationskonfiguration laden</translation>
    </message>
    <message>
        <source>Save Collaboration Configuration</source>
        <translation>Kollaborationskonfiguration speichern</translation>
    </message>
    <message>
        <source>Join Session</source>
        <translation>Sitzung beitreten</translation>
    </message>
    <message>
        <source>Enter your name under My Profile before joining: the other participants know you by it.</source>
        <translation>Geben Sie vor dem Beitreten Ihren Namen unter „Mein Profil“ ein: Daran erkennen Sie die anderen Teilnehmer.</translation>
    </message>
</context>
<context>
    <name>kvSessionPasswordDialog</name>
    <message>
        <source>Session Password Required...</source>
        <translation>Sitzungspasswort erforderlich...</translation>
    </message>
</context>
<context>
    <name>kvSessionPreferencesGUI</name>
    <message>
        <source>Form</source>
        <translation>Formular</translation>
    </message>
    <message>
        <source>My Profile</source>
        <translation>Mein Profil</translation>
    </message>
    <message>
        <source>Sets a default name to help identify participants within the Collaboration Session.</source>
        <translation>Legt einen Standardnamen fest, an dem die Teilnehmer einander in der Kollaborationssitzung erkennen.</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Identifies the participants using HMDs in the same physical, room-scale space. Kalvo uses the entered room name to display and identify participants in the same physical space. Setting this correctly enables Safety Avatars to help users avoid collisions during the session.</source>
        <translation>Kennzeichnet die Teilnehmer, die HMDs im selben physischen Raum nutzen. Kalvo verwendet den eingegebenen Raumnamen, um Teilnehmer im selben physischen Raum anzuzeigen und zu erkennen. Richtig gesetzt, ermöglicht er Sicherheitsavatare, die helfen, Zusammenstöße während der Sitzung zu vermeiden.</translation>
    </message>
    <message>
        <source>Room</source>
        <translation>Raum</translation>
    </message>
    <message>
        <source>Sets a default color to help identify participants within the collaboration session.</source>
        <translation>Legt eine Standardfarbe fest, an der die Teilnehmer einander in der Kollaborationssitzung erkennen.</translation>
    </message>
    <message>
        <source>Color</source>
        <translation>Farbe</translation>
    </message>
    <message>
        <source>Session</source>
        <translation>Sitzung</translation>
    </message>
    <message>
        <source>Sets a default URL when creating and accessing collaboration sessions. This forms the key part of a collaboration session, which is shared with all participants. Do not use ‘localhost’, as this cannot be used for collaboration sessions. To add a specific port, add a ‘:’, then the port number.</source>
        <translation>Legt eine Standard-URL zum Erstellen von und Zugreifen auf Kollaborationssitzungen fest. Sie bildet den Kern einer Kollaborationssitzung, der mit allen Teilnehmern geteilt wird. Verwenden Sie nicht ‚localhost‘, da dies für Kollaborationssitzungen nicht verwendet werden kann. Um einen bestimmten Port anzugeben, fügen Sie ein ‚:‘ und dann die Portnummer an.</translation>
    </message>
    <message>
        <source>Address</source>
        <translation>Adresse</translation>
    </message>
    <message>
        <source>Sets a default URL when creating and accessing collaboration sessions. This forms the key part of a collaboration session, shared with all participants. Do not use ‘localhost’, as this cannot be used for collaboration sessions. To add a specific port, add a ‘:’, then the port number.</source>
        <translation>Legt eine Standard-URL zum Erstellen von und Zugreifen auf Kollaborationssitzungen fest. Sie bildet den Kern einer Kollaborationssitzung, geteilt mit allen Teilnehmern. Verwenden Sie nicht ‚localhost‘, da dies für Kollaborationssitzungen nicht verwendet werden kann. Um einen bestimmten Port anzugeben, fügen Sie ein ‚:‘ und dann die Portnummer an.</translation>
    </message>
    <message>
        <source>Avatar Proximity Fading</source>
        <translation>Ausblenden naher Avatare</translation>
    </message>
    <message>
        <source>Opaque Distance</source>
        <translation>Deckend ab Abstand</translation>
    </message>
    <message>
        <source>Transparent Distance</source>
        <translation>Transparent ab Abstand</translation>
    </message>
    <message>
        <source> mm</source>
        <translation> mm</translation>
    </message>
</context>
<context>
    <name>kvSessionPreferencesGUII</name>
    <message>
        <source>Collaboration</source>
        <translation>Zusammenarbeit</translation>
    </message>
    <message>
        <source>Auto</source>
        <translation>Automatisch</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>Benutzerdefiniert</translation>
    </message>
</context>
<context>
    <name>kvSessionProgressGUI</name>
    <message>
        <source>Collaboration</source>
        <translation>Zusammenarbeit</translation>
    </message>
    <message>
        <source>Connecting to collaboration server ...</source>
        <translation>Verbindung zum Kollaborationsserver wird hergestellt ...</translation>
    </message>
    <message>
        <source>Abort</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>kvSessionTextInviteDialog</name>
    <message>
        <source>Dialog</source>
        <translation>Dialog</translation>
    </message>
    <message>
        <source>Copy to Clipboard</source>
        <translation>In die Zwischenablage kopieren</translation>
    </message>
</context>
</TS>

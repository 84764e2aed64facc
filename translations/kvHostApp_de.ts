<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>kvHostAbout</name>
    <message>
        <source>LGPL 3.0</source>
        <translation>LGPL 3.0</translation>
    </message>
    <message>
        <source>BSD 3-Clause</source>
        <translation>BSD 3-Clause</translation>
    </message>
    <message>
        <source>Apache 2.0</source>
        <translation>Apache 2.0</translation>
    </message>
    <message>
        <source>&lt;h3&gt;kvhost %1&lt;/h3&gt;&lt;p&gt;The Kalvo host with the Collaboration module.&lt;/p&gt;&lt;p&gt;Built on:&lt;/p&gt;&lt;table cellspacing=&quot;6&quot;&gt;%2&lt;/table&gt;</source>
        <translation>&lt;h3&gt;kvhost %1&lt;/h3&gt;&lt;p&gt;Der Kalvo-Host mit dem Kollaborationsmodul.&lt;/p&gt;&lt;p&gt;Gebaut auf:&lt;/p&gt;&lt;table cellspacing=&quot;6&quot;&gt;%2&lt;/table&gt;</translation>
    </message>
    <message>
        <source>About kvhost</source>
        <translation>Über kvhost</translation>
    </message>
</context>
<context>
    <name>kvHostCommandLine</name>
    <message>
        <source>Give --serve once.</source>
        <translation>Geben Sie --serve nur einmal an.</translation>
    </message>
    <message>
        <source>--serve= needs an address, a port or address:port.</source>
        <translation>--serve= braucht eine Adresse, einen Port oder Adresse:Port.</translation>
    </message>
    <message>
        <source>Kalvo host: loads the plug-ins and docks their panels.</source>
        <translation>Kalvo-Host: lädt die Plug-ins und dockt ihre Bedienfelder an.</translation>
    </message>
    <message>
        <source>Start, process pending events and quit.</source>
        <translation>Starten, anstehende Ereignisse verarbeiten und beenden.</translation>
    </message>
    <message>
        <source>Show no connection progress window.</source>
        <translation>Kein Fenster für den Verbindungsfortschritt zeigen.</translation>
    </message>
    <message>
        <source>Start a kvhost of its own even when one runs already (a file is otherwise handed to it).</source>
        <translation>Einen eigenen kvhost starten, auch wenn schon einer läuft (sonst wird ihm die Datei übergeben).</translation>
    </message>
    <message>
        <source>Load the plug-ins from &lt;folder&gt;.</source>
        <translation>Die Plug-ins aus &lt;Ordner&gt; laden.</translation>
    </message>
    <message>
        <source>folder</source>
        <translation>Ordner</translation>
    </message>
    <message>
        <source>Serve collaboration sessions from this host, at [address:port] when given (default: 127.0.0.1 and the standard port; port 0 picks a free one).</source>
        <translation>Kollaborationssitzungen von diesem Host aus bereitstellen, an [Adresse:Port], wenn angegeben (Standard: 127.0.0.1 und der Standardport; Port 0 wählt einen freien).</translation>
    </message>
    <message>
        <source>Join the session at &lt;address&gt; once started; with --serve a bare session name joins this host&apos;s own server.</source>
        <translation>Nach dem Start der Sitzung unter &lt;Adresse&gt; beitreten; mit --serve tritt ein bloßer Sitzungsname dem eigenen Server dieses Hosts bei.</translation>
    </message>
    <message>
        <source>address</source>
        <translation>Adresse</translation>
    </message>
    <message>
        <source>Join under the name &lt;text&gt;.</source>
        <translation>Unter dem Namen &lt;Text&gt; beitreten.</translation>
    </message>
    <message>
        <source>text</source>
        <translation>Text</translation>
    </message>
    <message>
        <source>Read the password of a protected --join address from the first line of &lt;file&gt; (else it is asked on the terminal).</source>
        <translation>Das Passwort einer geschützten --join-Adresse aus der ersten Zeile von &lt;Datei&gt; lesen (sonst wird es im Terminal erfragt).</translation>
    </message>
    <message>
        <source>file</source>
        <translation>Datei</translation>
    </message>
    <message>
        <source>Join from the room &lt;text&gt;.</source>
        <translation>Aus dem Raum &lt;Text&gt; beitreten.</translation>
    </message>
    <message>
        <source>Join with the colour &lt;color&gt;: a colour name or #rrggbb.</source>
        <translation>Mit der Farbe &lt;Farbe&gt; beitreten: ein Farbname oder #rrggbb.</translation>
    </message>
    <message>
        <source>color</source>
        <translation>Farbe</translation>
    </message>
    <message>
        <source>The number of participants the screenshot waits for (default 2).</source>
        <translation>Die Zahl der Teilnehmer, auf die das Bildschirmfoto wartet (Standard 2).</translation>
    </message>
    <message>
        <source>count</source>
        <translation>Anzahl</translation>
    </message>
    <message>
        <source>Give up on the screenshot after &lt;seconds&gt; (default 30).</source>
        <translation>Das Bildschirmfoto nach &lt;Sekunden&gt; aufgeben (Standard 30).</translation>
    </message>
    <message>
        <source>seconds</source>
        <translation>Sekunden</translation>
    </message>
    <message>
        <source>Start the scene view from the standard view &lt;name&gt;: front, back, left, right, top, bottom or iso (default iso).</source>
        <translation>Die Szenenansicht mit der Standardansicht &lt;Name&gt; beginnen: front, back, left, right, top, bottom oder iso (Standard iso).</translation>
    </message>
    <message>
        <source>name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>A session configuration (.kvs) or a scene to open.</source>
        <translation>Eine Sitzungskonfiguration (.kvs) oder eine Szene zum Öffnen.</translation>
    </message>
    <message>
        <source>--join needs a session address.</source>
        <translation>--join braucht eine Sitzungsadresse.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is no session address (server:port/session); a bare session name needs --serve.</source>
        <translation>„%1“ ist keine Sitzungsadresse (Server:Port/Sitzung); ein bloßer Sitzungsname braucht --serve.</translation>
    </message>
    <message>
        <source>--quit-after-start quits before --join could join.</source>
        <translation>--quit-after-start beendet, bevor --join beitreten könnte.</translation>
    </message>
    <message>
        <source>--%1 goes with --join.</source>
        <translation>--%1 gehört zu --join.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is no colour: give a colour name or #rrggbb.</source>
        <translation>„%1“ ist keine Farbe: Geben Sie einen Farbnamen oder #rrggbb an.</translation>
    </message>
    <message>
        <source>--screenshot needs a file name.</source>
        <translation>--screenshot braucht einen Dateinamen.</translation>
    </message>
    <message>
        <source>--%1 goes with --screenshot.</source>
        <translation>--%1 gehört zu --screenshot.</translation>
    </message>
    <message>
        <source>--wait-participants needs a number from 1 to 1000.</source>
        <translation>--wait-participants braucht eine Zahl von 1 bis 1000.</translation>
    </message>
    <message>
        <source>--wait-timeout needs a number of seconds from 1 to 86400.</source>
        <translation>--wait-timeout braucht eine Zahl von Sekunden von 1 bis 86400.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is no view: give front, back, left, right, top, bottom or iso.</source>
        <translation>„%1“ ist keine Ansicht: Geben Sie front, back, left, right, top, bottom oder iso an.</translation>
    </message>
    <message>
        <source>Give at most one file.</source>
        <translation>Geben Sie höchstens eine Datei an.</translation>
    </message>
    <message>
        <source>The session file &quot;%1&quot; does not exist.</source>
        <translation>Die Sitzungsdatei „%1“ existiert nicht.</translation>
    </message>
    <message>
        <source>The file &quot;%1&quot; is too large to be a session file.</source>
        <translation>Die Datei „%1“ ist zu groß für eine Sitzungsdatei.</translation>
    </message>
    <message>
        <source>The session file &quot;%1&quot; could not be opened: %2</source>
        <translation>Die Sitzungsdatei „%1“ konnte nicht geöffnet werden: %2</translation>
    </message>
    <message>
        <source>The session file &quot;%1&quot; is not UTF-8 text.</source>
        <translation>Die Sitzungsdatei „%1“ ist kein UTF-8-Text.</translation>
    </message>
    <message>
        <source>Once the scene has loaded (and, with --join, the session has enough participants), save the main window to &lt;file&gt; (PNG) and quit.</source>
        <translation>Sobald die Szene geladen ist (und mit --join genug Teilnehmer in der Sitzung sind), das Hauptfenster in &lt;Datei&gt; (PNG) speichern und beenden.</translation>
    </message>
    <message>
        <source>Read the review notes of the BCF file &lt;file&gt; (2.0, 2.1 or 3.0) without a window; with --export-review write them out again.</source>
        <translation>Die Review-Notizen der BCF-Datei &lt;Datei&gt; (2.0, 2.1 oder 3.0) ohne Fenster lesen; mit --export-review wieder schreiben.</translation>
    </message>
    <message>
        <source>Write the notes of --import-review to &lt;file&gt; as BCF 2.1.</source>
        <translation>Die Notizen von --import-review als BCF 2.1 in &lt;Datei&gt; schreiben.</translation>
    </message>
    <message>
        <source>The scene&apos;s up axis for --import-review: y (default) or z.</source>
        <translation>Die Hochachse der Szene für --import-review: y (Vorgabe) oder z.</translation>
    </message>
    <message>
        <source>axis</source>
        <translation>Achse</translation>
    </message>
    <message>
        <source>--import-review needs a file name.</source>
        <translation>--import-review braucht einen Dateinamen.</translation>
    </message>
    <message>
        <source>--export-review needs a file name and --import-review.</source>
        <translation>--export-review braucht einen Dateinamen und --import-review.</translation>
    </message>
    <message>
        <source>--up-axis goes with --import-review.</source>
        <translation>--up-axis gehört zu --import-review.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is no up axis: give y or z.</source>
        <translation>„%1“ ist keine Hochachse: Geben Sie y oder z an.</translation>
    </message>
    <message>
        <source>--import-review runs without a window: give it no file, --serve, --join or --screenshot.</source>
        <translation>--import-review läuft ohne Fenster: Geben Sie dazu keine Datei, kein --serve, --join oder --screenshot an.</translation>
    </message>
    <message>
        <source>Add a note titled &lt;title&gt; at the scene point x,y,z (millimetres) once in the session (or, without --join, once the scene has loaded), with the view&apos;s viewpoint and snapshot. May be given more than once.</source>
        <translation>Eine Notiz mit dem Titel &lt;Titel&gt; am Szenenpunkt x,y,z (Millimeter) hinzufügen, sobald der Host in der Sitzung ist (oder, ohne --join, sobald die Szene geladen ist), mit dem Blickpunkt und einem Bild der Ansicht. Kann mehrmals angegeben werden.</translation>
    </message>
    <message>
        <source>x,y,z:title</source>
        <translation>x,y,z:Titel</translation>
    </message>
    <message>
        <source>Measure from one scene point to another (millimetres), shown to everyone, as --add-note adds its note. May be given more than once.</source>
        <translation>Von einem Szenenpunkt zu einem anderen messen (Millimeter), für alle sichtbar, so wie --add-note seine Notiz hinzufügt. Kann mehrmals angegeben werden.</translation>
    </message>
    <message>
        <source>x,y,z:x,y,z</source>
        <translation>x,y,z:x,y,z</translation>
    </message>
    <message>
        <source>The screenshot also waits for this many review notes.</source>
        <translation>Das Bildschirmfoto wartet auch auf so viele Besprechungsnotizen.</translation>
    </message>
    <message>
        <source>The screenshot also waits for this many measurements.</source>
        <translation>Das Bildschirmfoto wartet auch auf so viele Messungen.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is no note: give x,y,z:title, the point in millimetres.</source>
        <translation>„%1“ ist keine Notiz: Geben Sie x,y,z:Titel an, den Punkt in Millimetern.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is no measurement: give x,y,z:x,y,z, the points in millimetres.</source>
        <translation>„%1“ ist keine Messung: Geben Sie x,y,z:x,y,z an, die Punkte in Millimetern.</translation>
    </message>
    <message>
        <source>--wait-notes needs a number from 0 to 10000.</source>
        <translation>--wait-notes braucht eine Zahl von 0 bis 10000.</translation>
    </message>
    <message>
        <source>--wait-measurements needs a number from 0 to 10000.</source>
        <translation>--wait-measurements braucht eine Zahl von 0 bis 10000.</translation>
    </message>
    <message>
        <source>Join as a head-mounted display (a headset avatar; the room rule applies) without one.</source>
        <translation>Als am Kopf getragenes Display (Headset) beitreten, ohne eines zu haben (ein Headset-Avatar; die Raumregel gilt).</translation>
    </message>
    <message>
        <source>--headset goes with --join.</source>
        <translation>--headset gehört zu --join.</translation>
    </message>
    <message>
        <source>--headset needs --room: the room the headset is in.</source>
        <translation>--headset braucht --room: den Raum, in dem das Headset ist.</translation>
    </message>
</context>
<context>
    <name>kvHostMainWindow</name>
    <message>
        <source>Kalvo</source>
        <translation>Kalvo</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>&amp;Open Scene...</source>
        <translation>Szene ö&amp;ffnen...</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>&amp;Bearbeiten</translation>
    </message>
    <message>
        <source>&amp;Preferences...</source>
        <translation>&amp;Einstellungen...</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>&amp;Ansicht</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>&amp;About kvhost</source>
        <translation>Ü&amp;ber kvhost</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Stop loading the scene; the scene that is open stays open</source>
        <translation>Das Laden der Szene abbrechen; die geöffnete Szene bleibt offen</translation>
    </message>
    <message>
        <source>&amp;Fit Scene</source>
        <translation>Szene ein&amp;passen</translation>
    </message>
    <message>
        <source>Fr&amp;ont</source>
        <translation>&amp;Vorne</translation>
    </message>
    <message>
        <source>&amp;Back</source>
        <translation>&amp;Hinten</translation>
    </message>
    <message>
        <source>&amp;Left</source>
        <translation>&amp;Links</translation>
    </message>
    <message>
        <source>&amp;Right</source>
        <translation>&amp;Rechts</translation>
    </message>
    <message>
        <source>&amp;Top</source>
        <translation>&amp;Oben</translation>
    </message>
    <message>
        <source>Botto&amp;m</source>
        <translation>&amp;Unten</translation>
    </message>
    <message>
        <source>&amp;Isometric</source>
        <translation>&amp;Isometrisch</translation>
    </message>
    <message>
        <source>Loading the scene &quot;%1&quot;...</source>
        <translation>Die Szene „%1“ wird geladen...</translation>
    </message>
    <message>
        <source>Loading cancelled; the scene that was open stays open.</source>
        <translation>Laden abgebrochen; die geöffnete Szene bleibt offen.</translation>
    </message>
    <message>
        <source>Open Scene</source>
        <translation>Szene öffnen</translation>
    </message>
    <message numerus="yes">
        <source>Scene &quot;%1&quot; loaded: %n triangles.</source>
        <translation>
            <numerusform>Szene „%1“ geladen: %n Dreieck.</numerusform>
            <numerusform>Szene „%1“ geladen: %n Dreiecke.</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 - Kalvo</source>
        <translation>%1 - Kalvo</translation>
    </message>
    <message>
        <source>Load Scene</source>
        <translation>Szene laden</translation>
    </message>
    <message>
        <source>%1 asks everyone to load the scene
%2

Load it?</source>
        <translation>%1 bittet alle, die Szene
%2
zu laden.

Laden?</translation>
    </message>
    <message>
        <source>The scene %1 sent cannot be shown. %2</source>
        <translation>Die von %1 gesendete Szene kann nicht angezeigt werden. %2</translation>
    </message>
    <message>
        <source>It names files that were not read, since they are outside its folder or not regular files: %1</source>
        <translation>Sie nennt Dateien, die nicht gelesen wurden, da sie außerhalb ihres Ordners liegen oder keine regulären Dateien sind: %1</translation>
    </message>
    <message>
        <source>&amp;Up Axis</source>
        <translation>Hoch&amp;achse</translation>
    </message>
    <message>
        <source>&amp;Y Up</source>
        <translation>&amp;Y oben</translation>
    </message>
    <message>
        <source>&amp;Z Up</source>
        <translation>&amp;Z oben</translation>
    </message>
    <message numerus="yes">
        <source>Scene &quot;%1&quot; from %2 loaded: %n triangles.</source>
        <translation>
            <numerusform>Szene „%1“ von %2 geladen: %n Dreieck.</numerusform>
            <numerusform>Szene „%1“ von %2 geladen: %n Dreiecke.</numerusform>
        </translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>You are in the collaboration session %1.
Quitting leaves it. Quit anyway?</source>
        <translation>Sie sind in der Kollaborationssitzung %1.
Beim Beenden verlassen Sie sie. Trotzdem beenden?</translation>
    </message>
    <message>
        <source>&amp;Go to Participant</source>
        <translation>&amp;Zu Teilnehmer gehen</translation>
    </message>
</context>
<context>
    <name>kvHostNotices</name>
    <message>
        <source>%1 joined</source>
        <translation>%1 ist beigetreten</translation>
    </message>
    <message>
        <source>%1 left</source>
        <translation>%1 hat die Sitzung verlassen</translation>
    </message>
    <message>
        <source>%1 ended the session for everyone</source>
        <translation>%1 hat die Sitzung für alle beendet</translation>
    </message>
    <message>
        <source>The connection to the server was lost</source>
        <translation>Die Verbindung zum Server ist verloren gegangen</translation>
    </message>
    <message>
        <source>Reconnecting in %1 s (attempt %2)…</source>
        <translation>Neue Verbindung in %1 s (Versuch %2)…</translation>
    </message>
    <message>
        <source>Reconnected</source>
        <translation>Wieder verbunden</translation>
    </message>
    <message>
        <source>Could not return to the session: %1</source>
        <translation>Rückkehr in die Sitzung nicht möglich: %1</translation>
    </message>
    <message>
        <source>Scene &quot;%1&quot; sent to 1 participant</source>
        <translation>Szene „%1“ an 1 Teilnehmer gesendet</translation>
    </message>
    <message>
        <source>Scene &quot;%1&quot; sent to %2 participants</source>
        <translation>Szene „%1“ an %2 Teilnehmer gesendet</translation>
    </message>
    <message>
        <source>%1 could not receive &quot;%2&quot;</source>
        <translation>%1 konnte „%2“ nicht empfangen</translation>
    </message>
    <message>
        <source>%1 could not receive &quot;%2&quot;: %3</source>
        <translation>%1 konnte „%2“ nicht empfangen: %3</translation>
    </message>
    <message>
        <source>Received &quot;%1&quot; from %2</source>
        <translation>„%1“ von %2 empfangen</translation>
    </message>
    <message>
        <source>Sending &quot;%1&quot;: %2 %</source>
        <translation>„%1“ wird gesendet: %2 %</translation>
    </message>
    <message>
        <source>Receiving &quot;%1&quot;: %2 %</source>
        <translation>„%1“ wird empfangen: %2 %</translation>
    </message>
    <message>
        <source>Sending &quot;%1&quot;: %2 % (%3/s)</source>
        <translation>„%1“ wird gesendet: %2 % (%3/s)</translation>
    </message>
    <message>
        <source>Receiving &quot;%1&quot;: %2 % (%3/s)</source>
        <translation>„%1“ wird empfangen: %2 % (%3/s)</translation>
    </message>
    <message>
        <source>Scene &quot;%1&quot; sent to 1 participant, who had it already</source>
        <translation>Szene „%1“ an 1 Teilnehmer gesendet, der sie schon hatte</translation>
    </message>
    <message numerus="yes">
        <source>Scene &quot;%1&quot; sent to %2 participants (%n had it already)</source>
        <translation>
            <numerusform>Szene „%1“ an %2 Teilnehmer gesendet (%n hatte sie schon)</numerusform>
            <numerusform>Szene „%1“ an %2 Teilnehmer gesendet (%n hatten sie schon)</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>kvHostReviewCommand</name>
    <message numerus="yes">
        <source>&quot;%1&quot; holds %n note(s).</source>
        <translation>
            <numerusform>„%1“ enthält %n Notiz.</numerusform>
            <numerusform>„%1“ enthält %n Notizen.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Wrote %n note(s) to &quot;%1&quot;.</source>
        <translation>
            <numerusform>%n Notiz in „%1“ geschrieben.</numerusform>
            <numerusform>%n Notizen in „%1“ geschrieben.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>kvHostRuntime</name>
    <message>
        <source>Cannot serve collaboration sessions at %1: %2</source>
        <translation>Kollaborationssitzungen können unter %1 nicht bereitgestellt werden: %2</translation>
    </message>
    <message>
        <source>Serving collaboration sessions at %1</source>
        <translation>Kollaborationssitzungen werden unter %1 bereitgestellt</translation>
    </message>
    <message>
        <source>kvhost: cannot join %1: %2</source>
        <translation>kvhost: Beitritt zu %1 nicht möglich: %2</translation>
    </message>
    <message>
        <source>Session address: %1</source>
        <translation>Sitzungsadresse: %1</translation>
    </message>
    <message>
        <source>Password for %1: </source>
        <translation>Passwort für %1: </translation>
    </message>
    <message>
        <source>the session is protected by a password: give it on the terminal or with --password-file</source>
        <translation>die Sitzung ist durch ein Passwort geschützt: Geben Sie es im Terminal oder mit --password-file an</translation>
    </message>
    <message>
        <source>main window</source>
        <translation>Hauptfenster</translation>
    </message>
    <message>
        <source>No screenshot: %1</source>
        <translation>Kein Bildschirmfoto: %1</translation>
    </message>
    <message>
        <source>kvhost: this host has no review notes service; the screenshot does not wait for notes or measurements.</source>
        <translation>kvhost: Dieser Host hat keinen Dienst für Besprechungsnotizen; das Bildschirmfoto wartet nicht auf Notizen oder Messungen.</translation>
    </message>
    <message>
        <source>kvhost: this host has no review notes service; --add-note and --add-measurement add nothing.</source>
        <translation>kvhost: Dieser Host hat keinen Dienst für Besprechungsnotizen; --add-note und --add-measurement fügen nichts hinzu.</translation>
    </message>
    <message>
        <source>kvhost: cannot join %1: no name to join under; give one with --user-name or in the preferences</source>
        <translation>kvhost: Beitritt zu %1 nicht möglich: kein Name, unter dem beigetreten werden kann; geben Sie einen mit --user-name oder in den Einstellungen an</translation>
    </message>
</context>
<context>
    <name>kvHostScreenshot</name>
    <message>
        <source>Collaboration panel</source>
        <translation>Kollaborationsbedienfeld</translation>
    </message>
    <message>
        <source>No screenshot: the host has no session service.</source>
        <translation>Kein Bildschirmfoto: Der Host hat keinen Sitzungsdienst.</translation>
    </message>
    <message>
        <source>No screenshot: there is no %1 to grab.</source>
        <translation>Kein Bildschirmfoto: Es gibt kein %1 zum Aufnehmen.</translation>
    </message>
    <message>
        <source>the %1 could not be drawn</source>
        <translation>das %1 konnte nicht gezeichnet werden</translation>
    </message>
    <message>
        <source>The screenshot could not be written to %1: %2</source>
        <translation>Das Bildschirmfoto konnte nicht nach %1 geschrieben werden: %2</translation>
    </message>
    <message>
        <source>Screenshot of the %1 with %2 participants: %3</source>
        <translation>Bildschirmfoto des %1 mit %2 Teilnehmern: %3</translation>
    </message>
    <message>
        <source>No screenshot: the host was not in a session after %1 s.</source>
        <translation>Kein Bildschirmfoto: Der Host war nach %1 s in keiner Sitzung.</translation>
    </message>
    <message>
        <source>No screenshot: %1 of %2 participants were in the session after %3 s.</source>
        <translation>Kein Bildschirmfoto: Nach %3 s waren %1 von %2 Teilnehmern in der Sitzung.</translation>
    </message>
    <message>
        <source>Screenshot of the %1: %2</source>
        <translation>Bildschirmfoto des %1: %2</translation>
    </message>
    <message>
        <source>No screenshot: the scene was still loading after %1 s.</source>
        <translation>Kein Bildschirmfoto: die Szene wurde nach %1 s noch geladen.</translation>
    </message>
</context>
<context>
    <name>kvPluginLoader</name>
    <message>
        <source>The plug-in folder &quot;%1&quot; does not exist.</source>
        <translation>Der Plug-in-Ordner „%1“ existiert nicht.</translation>
    </message>
    <message>
        <source>The plug-in &quot;%1&quot; is already loaded.</source>
        <translation>Das Plug-in „%1“ ist bereits geladen.</translation>
    </message>
    <message>
        <source>The plug-in &quot;%1&quot; could not be loaded: %2</source>
        <translation>Das Plug-in „%1“ konnte nicht geladen werden: %2</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a plug-in of this host: it does not export %2.</source>
        <translation>„%1“ ist kein Plug-in dieses Hosts: Es exportiert %2 nicht.</translation>
    </message>
    <message>
        <source>The plug-in &quot;%1&quot; did not start: %2</source>
        <translation>Das Plug-in „%1“ ist nicht gestartet: %2</translation>
    </message>
</context>
<context>
    <name>kvPreferencesDialog</name>
    <message>
        <source>Preferences</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>No plug-in has registered a preferences page.</source>
        <translation>Kein Plug-in hat eine Einstellungsseite registriert.</translation>
    </message>
</context>
<context>
    <name>kvPresenceController</name>
    <message>
        <source>%1 is following your view</source>
        <translation>%1 folgt Ihrer Ansicht</translation>
    </message>
    <message>
        <source>%1 and %2 are following your view</source>
        <translation>%1 und %2 folgen Ihrer Ansicht</translation>
    </message>
    <message>
        <source>Connection lost — reconnecting…</source>
        <translation>Verbindung verloren – neue Verbindung wird aufgebaut…</translation>
    </message>
    <message>
        <source>Following %1 — drag or Esc to stop</source>
        <translation>Sie folgen %1 – ziehen oder Esc zum Beenden</translation>
    </message>
    <message>
        <source>Choose whom to follow: click their avatar or name here, or their row in the participant list</source>
        <translation>Wählen Sie, wem Sie folgen: Klicken Sie hier auf den Avatar oder Namen oder auf die Zeile in der Teilnehmerliste</translation>
    </message>
    <message>
        <source>Go to %1</source>
        <translation>Zu %1 gehen</translation>
    </message>
    <message>
        <source>No one to go to</source>
        <translation>Niemand, zu dem Sie gehen können</translation>
    </message>
    <message>
        <source>Follow %1</source>
        <translation>%1 folgen</translation>
    </message>
    <message>
        <source>Stop following</source>
        <translation>Nicht mehr folgen</translation>
    </message>
</context>
<context>
    <name>kvPresenceDrawing</name>
    <message>
        <source>(unnamed)</source>
        <translation>(ohne Namen)</translation>
    </message>
    <message>
        <source>(different scene)</source>
        <translation>(andere Szene)</translation>
    </message>
</context>
<context>
    <name>kvSceneLoader</name>
    <message>
        <source>Could not open the scene &quot;%1&quot;: %2</source>
        <translation>Die Szene „%1“ konnte nicht geöffnet werden: %2</translation>
    </message>
    <message>
        <source>the file does not exist.</source>
        <translation>die Datei existiert nicht.</translation>
    </message>
    <message>
        <source>it is a folder, not a file.</source>
        <translation>es ist ein Ordner, keine Datei.</translation>
    </message>
    <message>
        <source>it is not a regular file (a device, a pipe or a socket).</source>
        <translation>es ist keine gewöhnliche Datei (ein Gerät, eine Pipe oder ein Socket).</translation>
    </message>
    <message>
        <source>the file cannot be read (permission denied).</source>
        <translation>die Datei kann nicht gelesen werden (Zugriff verweigert).</translation>
    </message>
    <message>
        <source>the file is empty.</source>
        <translation>die Datei ist leer.</translation>
    </message>
    <message>
        <source>the file is %1 MB, more than the maximum of %2 MB.</source>
        <translation>die Datei hat %1 MB, mehr als das Maximum von %2 MB.</translation>
    </message>
    <message>
        <source>the host reads no scene format with the file name extension &quot;%1&quot; (it reads %2).</source>
        <translation>der Host liest kein Szenenformat mit der Dateiendung „%1“ (er liest %2).</translation>
    </message>
    <message>
        <source>the file is damaged or not a scene (%1).</source>
        <translation>die Datei ist beschädigt oder keine Szene (%1).</translation>
    </message>
    <message>
        <source>no reason given</source>
        <translation>kein Grund angegeben</translation>
    </message>
    <message>
        <source>the file holds no surfaces to show.</source>
        <translation>die Datei enthält keine darstellbaren Flächen.</translation>
    </message>
    <message>
        <source>the scene has more than %1 million triangles.</source>
        <translation>die Szene hat mehr als %1 Millionen Dreiecke.</translation>
    </message>
    <message>
        <source>the file could not be read.</source>
        <translation>die Datei konnte nicht gelesen werden.</translation>
    </message>
    <message>
        <source>it refers to &quot;%1&quot;, which is outside its folder or not a regular file.</source>
        <translation>sie verweist auf „%1“, das außerhalb ihres Ordners liegt oder keine reguläre Datei ist.</translation>
    </message>
    <message>
        <source>its files together are larger than the limit of %1.</source>
        <translation>ihre Dateien sind zusammen größer als die Grenze von %1.</translation>
    </message>
    <message>
        <source>the scene reader could not start its work (%1).</source>
        <translation>der Szenenleser konnte seine Arbeit nicht beginnen (%1).</translation>
    </message>
    <message>
        <source>the reader ran out of its memory limit (%1).</source>
        <translation>der Leser hat seine Speichergrenze (%1) überschritten.</translation>
    </message>
    <message numerus="yes">
        <source>the reader used more than its processor time limit (%n s).</source>
        <translation>
            <numerusform>der Leser hat mehr als seine Rechenzeitgrenze (%n s) gebraucht.</numerusform>
            <numerusform>der Leser hat mehr als seine Rechenzeitgrenze (%n s) gebraucht.</numerusform>
        </translation>
    </message>
    <message>
        <source>the reader was stopped by the system, most likely for its memory or processor time.</source>
        <translation>der Leser wurde vom System beendet, wahrscheinlich wegen seines Speichers oder seiner Rechenzeit.</translation>
    </message>
    <message>
        <source>the reader attempted something a scene reader may not do and was stopped.</source>
        <translation>der Leser hat etwas versucht, was ein Szenenleser nicht darf, und wurde beendet.</translation>
    </message>
    <message>
        <source>the file is damaged: the reader crashed on it (%1).</source>
        <translation>die Datei ist beschädigt: der Leser ist an ihr abgestürzt (%1).</translation>
    </message>
    <message numerus="yes">
        <source>the reader took longer than %n s.</source>
        <translation>
            <numerusform>der Leser hat länger als %n Sekunde gebraucht.</numerusform>
            <numerusform>der Leser hat länger als %n Sekunden gebraucht.</numerusform>
        </translation>
    </message>
    <message>
        <source>the reader handed back an invalid result.</source>
        <translation>der Leser hat ein ungültiges Ergebnis zurückgegeben.</translation>
    </message>
    <message>
        <source>the scene reader &quot;%1&quot; could not be started; the host is not installed completely.</source>
        <translation>der Szenenleser „%1“ konnte nicht gestartet werden; der Host ist nicht vollständig installiert.</translation>
    </message>
</context>
<context>
    <name>kvTerminalPassword</name>
    <message>
        <source>Cannot read the password file %1: %2</source>
        <translation>Die Passwortdatei %1 kann nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>The password file %1 is too large to hold a password.</source>
        <translation>Die Passwortdatei %1 ist zu groß für ein Passwort.</translation>
    </message>
    <message>
        <source>The password file %1 holds no password.</source>
        <translation>Die Passwortdatei %1 enthält kein Passwort.</translation>
    </message>
</context>
</TS>

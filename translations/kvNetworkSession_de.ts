<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>kvNetworkReviewService</name>
    <message>
        <source>The session has the most notes the collaboration server keeps.</source>
        <translation>Die Sitzung hat so viele Notizen, wie der Kollaborationsserver höchstens aufbewahrt.</translation>
    </message>
    <message>
        <source>There are more measurements than the collaboration server keeps.</source>
        <translation>Es gibt mehr Messungen, als der Kollaborationsserver aufbewahrt.</translation>
    </message>
    <message>
        <source>The note&apos;s title or a name in it is too long.</source>
        <translation>Der Titel der Notiz oder ein Name darin ist zu lang.</translation>
    </message>
    <message>
        <source>The note&apos;s text is too long.</source>
        <translation>Der Text der Notiz ist zu lang.</translation>
    </message>
    <message>
        <source>The comment is too long.</source>
        <translation>Der Kommentar ist zu lang.</translation>
    </message>
    <message>
        <source>The note has the most comments the collaboration server keeps.</source>
        <translation>Die Notiz hat so viele Kommentare, wie der Kollaborationsserver höchstens aufbewahrt.</translation>
    </message>
    <message>
        <source>The note carries more imported data than the collaboration server keeps.</source>
        <translation>Die Notiz trägt mehr importierte Daten, als der Kollaborationsserver aufbewahrt.</translation>
    </message>
    <message>
        <source>The note&apos;s snapshot is too large for the session.</source>
        <translation>Das Bild der Notiz ist zu groß für die Sitzung.</translation>
    </message>
    <message>
        <source>The note&apos;s snapshot is not a PNG image the collaboration server accepts.</source>
        <translation>Das Bild der Notiz ist kein PNG-Bild, das der Kollaborationsserver annimmt.</translation>
    </message>
    <message>
        <source>The note&apos;s snapshot has more pixels than the collaboration server accepts.</source>
        <translation>Das Bild der Notiz hat mehr Pixel, als der Kollaborationsserver annimmt.</translation>
    </message>
    <message>
        <source>Only the author of a note may change or remove it.</source>
        <translation>Nur der Autor einer Notiz darf sie ändern oder entfernen.</translation>
    </message>
    <message>
        <source>The session has no such note (any more).</source>
        <translation>Die Sitzung hat diese Notiz nicht (mehr).</translation>
    </message>
    <message>
        <source>The session has no such measurement (any more).</source>
        <translation>Die Sitzung hat diese Messung nicht (mehr).</translation>
    </message>
    <message>
        <source>The session already has a note or measurement of this id.</source>
        <translation>Die Sitzung hat schon eine Notiz oder Messung mit dieser Kennung.</translation>
    </message>
    <message>
        <source>The note, one of its comments or measurements has an id the session does not accept.</source>
        <translation>Die Notiz, einer ihrer Kommentare oder eine ihrer Messungen hat eine Kennung, die die Sitzung nicht annimmt.</translation>
    </message>
    <message>
        <source>The collaboration server does not know this status of a note.</source>
        <translation>Der Kollaborationsserver kennt diesen Status einer Notiz nicht.</translation>
    </message>
    <message>
        <source>Notes were changed faster than the collaboration server allows; the change was not made.</source>
        <translation>Notizen wurden schneller geändert, als der Kollaborationsserver erlaubt; die Änderung wurde nicht vorgenommen.</translation>
    </message>
    <message>
        <source>The collaboration server cannot read the session&apos;s notes just now. Join again later.</source>
        <translation>Der Kollaborationsserver kann die Notizen der Sitzung gerade nicht lesen. Treten Sie später erneut bei.</translation>
    </message>
    <message>
        <source>The collaboration server did not take the change.</source>
        <translation>Der Kollaborationsserver hat die Änderung nicht übernommen.</translation>
    </message>
    <message>
        <source>The collaboration server did not take the change: %1</source>
        <translation>Der Kollaborationsserver hat die Änderung nicht übernommen: %1</translation>
    </message>
    <message>
        <source>The note is too large to share in the session.</source>
        <translation>Die Notiz ist zu groß, um sie in der Sitzung zu teilen.</translation>
    </message>
    <message>
        <source>Some note changes could not be sent before the session was left.</source>
        <translation>Einige Notizänderungen konnten nicht mehr gesendet werden, bevor die Sitzung verlassen wurde.</translation>
    </message>
</context>
<context>
    <name>kvNetworkSessionService</name>
    <message>
        <source>The collaboration server %1 did not answer within %2 seconds.</source>
        <translation>Der Kollaborationsserver %1 hat nicht innerhalb von %2 Sekunden geantwortet.</translation>
    </message>
    <message>
        <source>Connecting to the collaboration server %1...</source>
        <translation>Verbindung zum Kollaborationsserver %1 wird hergestellt...</translation>
    </message>
    <message>
        <source>Checking the version and the password...</source>
        <translation>Version und Passwort werden geprüft...</translation>
    </message>
    <message>
        <source>Cannot connect to the collaboration server %1: %2</source>
        <translation>Keine Verbindung zum Kollaborationsserver %1 möglich: %2</translation>
    </message>
    <message>
        <source>The collaboration server %1 closed the connection: %2</source>
        <translation>Der Kollaborationsserver %1 hat die Verbindung beendet: %2</translation>
    </message>
    <message>
        <source>The collaboration server %1 sent an answer this program does not understand (%2).</source>
        <translation>Der Kollaborationsserver %1 hat eine Antwort gesendet, die dieses Programm nicht versteht (%2).</translation>
    </message>
    <message>
        <source>Receiving the participants...</source>
        <translation>Teilnehmer werden empfangen...</translation>
    </message>
    <message>
        <source>Joined.</source>
        <translation>Beigetreten.</translation>
    </message>
    <message>
        <source>The collaboration server %1 stopped answering.</source>
        <translation>Der Kollaborationsserver %1 antwortet nicht mehr.</translation>
    </message>
    <message>
        <source>Red</source>
        <translation>Rot</translation>
    </message>
    <message>
        <source>Orange</source>
        <translation>Orange</translation>
    </message>
    <message>
        <source>Yellow</source>
        <translation>Gelb</translation>
    </message>
    <message>
        <source>Lime</source>
        <translation>Hellgrün</translation>
    </message>
    <message>
        <source>Green</source>
        <translation>Grün</translation>
    </message>
    <message>
        <source>Teal</source>
        <translation>Blaugrün</translation>
    </message>
    <message>
        <source>Cyan</source>
        <translation>Cyan</translation>
    </message>
    <message>
        <source>Blue</source>
        <translation>Blau</translation>
    </message>
    <message>
        <source>Indigo</source>
        <translation>Indigo</translation>
    </message>
    <message>
        <source>Purple</source>
        <translation>Violett</translation>
    </message>
    <message>
        <source>Pink</source>
        <translation>Rosa</translation>
    </message>
    <message>
        <source>Brown</source>
        <translation>Braun</translation>
    </message>
    <message>
        <source>Grey</source>
        <translation>Grau</translation>
    </message>
    <message>
        <source>A participant</source>
        <translation>Ein Teilnehmer</translation>
    </message>
    <message>
        <source>%1 (reconnecting…)</source>
        <translation>%1 (verbindet sich neu…)</translation>
    </message>
    <message>
        <source>The collaboration server %1 did not answer.</source>
        <translation>Der Kollaborationsserver %1 hat nicht geantwortet.</translation>
    </message>
    <message>
        <source>Checking the password...</source>
        <translation>Das Passwort wird geprüft...</translation>
    </message>
    <message>
        <source>Registering the protected session with the collaboration server %1...</source>
        <translation>Die geschützte Sitzung wird beim Kollaborationsserver %1 angemeldet...</translation>
    </message>
    <message>
        <source>Cannot connect to the collaboration server %1.</source>
        <translation>Keine Verbindung zum Kollaborationsserver %1 möglich.</translation>
    </message>
    <message>
        <source>The protected session could not be registered: %1</source>
        <translation>Die geschützte Sitzung konnte nicht angemeldet werden: %1</translation>
    </message>
    <message>
        <source>Checking the password with the collaboration server %1...</source>
        <translation>Das Passwort wird beim Kollaborationsserver %1 geprüft...</translation>
    </message>
    <message>
        <source>The connection to the server is being restored; send the scene again once it is back.</source>
        <translation>Die Verbindung zum Server wird wiederhergestellt; senden Sie die Szene erneut, sobald sie zurück ist.</translation>
    </message>
</context>
<context>
    <name>kvSceneReceiver</name>
    <message>
        <source>A scene of %1 bytes is larger than allowed.</source>
        <translation>Eine Szene mit %1 Bytes ist größer als erlaubt.</translation>
    </message>
    <message>
        <source>No folder to store a received scene.</source>
        <translation>Es gibt keinen Ordner, in dem eine empfangene Szene gespeichert werden kann.</translation>
    </message>
    <message>
        <source>Cannot write a received scene: %1</source>
        <translation>Eine empfangene Szene kann nicht geschrieben werden: %1</translation>
    </message>
    <message>
        <source>A received scene arrived out of order and was discarded.</source>
        <translation>Eine empfangene Szene kam in falscher Reihenfolge an und wurde verworfen.</translation>
    </message>
    <message>
        <source>A received scene was damaged on its way and was discarded.</source>
        <translation>Eine empfangene Szene wurde unterwegs beschädigt und verworfen.</translation>
    </message>
    <message>
        <source>Cannot store a received scene in %1.</source>
        <translation>Eine empfangene Szene kann nicht in %1 gespeichert werden.</translation>
    </message>
    <message>
        <source>Cannot store a received scene as %1.</source>
        <translation>Eine empfangene Szene kann nicht als %1 gespeichert werden.</translation>
    </message>
    <message>
        <source>A scene stopped arriving and was discarded.</source>
        <translation>Eine Szene kam nicht mehr an und wurde verworfen.</translation>
    </message>
    <message>
        <source>A scene of %1 bytes does not fit the free disk space (%2 bytes).</source>
        <translation>Eine Szene von %1 Bytes passt nicht in den freien Speicherplatz (%2 Bytes).</translation>
    </message>
    <message>
        <source>Cannot read a partly received scene: %1</source>
        <translation>Eine teilweise empfangene Szene kann nicht gelesen werden: %1</translation>
    </message>
    <message>
        <source>A received scene arrived damaged and was discarded.</source>
        <translation>Eine empfangene Szene kam beschädigt an und wurde verworfen.</translation>
    </message>
</context>
<context>
    <name>kvSceneSender</name>
    <message>
        <source>A scene is being sent already.</source>
        <translation>Es wird bereits eine Szene gesendet.</translation>
    </message>
    <message>
        <source>The current scene cannot be read: %1</source>
        <translation>Die aktuelle Szene kann nicht gelesen werden: %1</translation>
    </message>
    <message>
        <source>no scene is loaded</source>
        <translation>keine Szene geladen</translation>
    </message>
    <message>
        <source>Reading the scene failed: %1</source>
        <translation>Das Lesen der Szene ist fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>The scene transfer was stopped.</source>
        <translation>Die Übertragung der Szene wurde abgebrochen.</translation>
    </message>
    <message>
        <source>The others stopped receiving the scene.</source>
        <translation>Die anderen empfangen die Szene nicht mehr.</translation>
    </message>
</context>
<context>
    <name>kvScramClient</name>
    <message>
        <source>The collaboration server&apos;s password challenge is malformed.</source>
        <translation>Die Passwortabfrage des Kollaborationsservers ist fehlerhaft.</translation>
    </message>
    <message>
        <source>The collaboration server asks for a password check of %1 rounds; this program accepts %2 to %3.</source>
        <translation>Der Kollaborationsserver verlangt eine Passwortprüfung mit %1 Runden; dieses Programm akzeptiert %2 bis %3.</translation>
    </message>
    <message>
        <source>The collaboration server&apos;s password settings for this session changed. Join again.</source>
        <translation>Die Passworteinstellungen des Kollaborationsservers für diese Sitzung haben sich geändert. Treten Sie erneut bei.</translation>
    </message>
</context>
<context>
    <name>kvSessionHandshake</name>
    <message>
        <source>The collaboration server %1 asks for a password that this address does not need.</source>
        <translation>Der Kollaborationsserver %1 verlangt ein Passwort, das diese Adresse nicht braucht.</translation>
    </message>
    <message>
        <source>The collaboration server %1 could not prove that it knows this session&apos;s password; the connection is not trusted.</source>
        <translation>Der Kollaborationsserver %1 konnte nicht nachweisen, dass er das Passwort dieser Sitzung kennt; der Verbindung wird nicht vertraut.</translation>
    </message>
    <message>
        <source>The collaboration server now speaks version %1 of the session protocol, this program version %2.</source>
        <translation>Der Kollaborationsserver spricht jetzt Version %1 des Sitzungsprotokolls, dieses Programm Version %2.</translation>
    </message>
    <message>
        <source>The collaboration server speaks version %1 of the session protocol, this program version %2.</source>
        <translation>Der Kollaborationsserver verwendet Version %1 des Sitzungsprotokolls, dieses Programm Version %2.</translation>
    </message>
</context>
<context>
    <name>kvSessionLink</name>
    <message>
        <source>The address &quot;%1&quot; names no session. An address looks like server:port/session.</source>
        <translation>Die Adresse „%1“ nennt keine Sitzung. Eine Adresse sieht so aus: Server:Port/Sitzung.</translation>
    </message>
    <message>
        <source>The address &quot;%1&quot; has an invalid session name. Use letters, digits, &quot;-&quot;, &quot;_&quot; and &quot;.&quot;.</source>
        <translation>Die Adresse „%1“ enthält einen ungültigen Sitzungsnamen. Erlaubt sind Buchstaben, Ziffern, „-“, „_“ und „.“.</translation>
    </message>
    <message>
        <source>The address &quot;%1&quot; has an invalid server &quot;%2&quot;.</source>
        <translation>Die Adresse „%1“ enthält einen ungültigen Server „%2“.</translation>
    </message>
    <message>
        <source>The address &quot;%1&quot; was made by an earlier version of Kalvo, whose password protection is no longer accepted. Ask the session&apos;s owner for a new address.</source>
        <translation>Die Adresse „%1“ stammt von einer früheren Version von Kalvo, deren Passwortschutz nicht mehr angenommen wird. Bitten Sie den Eigentümer der Sitzung um eine neue Adresse.</translation>
    </message>
    <message>
        <source>The address &quot;%1&quot; is damaged: its password mark is not valid.</source>
        <translation>Die Adresse „%1“ ist beschädigt: Ihre Passwortkennung ist ungültig.</translation>
    </message>
</context>
<context>
    <name>kvSessionPasswordExchange</name>
    <message>
        <source>The collaboration server %1 did not answer within %2 seconds.</source>
        <translation>Der Kollaborationsserver %1 hat nicht innerhalb von %2 Sekunden geantwortet.</translation>
    </message>
    <message>
        <source>The collaboration server %1 sent an answer this program does not understand (%2).</source>
        <translation>Der Kollaborationsserver %1 hat eine Antwort gesendet, die dieses Programm nicht versteht (%2).</translation>
    </message>
    <message>
        <source>Cannot connect to the collaboration server %1: %2</source>
        <translation>Keine Verbindung zum Kollaborationsserver %1 möglich: %2</translation>
    </message>
    <message>
        <source>The collaboration server %1 could not prove that it knows this session.</source>
        <translation>Der Kollaborationsserver %1 konnte nicht nachweisen, dass er diese Sitzung kennt.</translation>
    </message>
</context>
<context>
    <name>kvSessionRefusal</name>
    <message>
        <source>The collaboration server refused the connection as malformed.</source>
        <translation>Der Kollaborationsserver hat die Verbindung als fehlerhaft abgelehnt.</translation>
    </message>
    <message>
        <source>The collaboration server does not accept this session address.</source>
        <translation>Der Kollaborationsserver nimmt diese Sitzungsadresse nicht an.</translation>
    </message>
    <message>
        <source>The collaboration server did not understand a message of this program.</source>
        <translation>Der Kollaborationsserver hat eine Nachricht dieses Programms nicht verstanden.</translation>
    </message>
    <message>
        <source>The collaboration server dropped this program for acknowledging scene data it was never sent.</source>
        <translation>Der Kollaborationsserver hat dieses Programm getrennt, weil es Szenendaten bestätigt hat, die ihm nie gesendet wurden.</translation>
    </message>
    <message>
        <source>This session is protected by a password; the address is incomplete.</source>
        <translation>Diese Sitzung ist durch ein Passwort geschützt; die Adresse ist unvollständig.</translation>
    </message>
    <message>
        <source>The password is wrong.</source>
        <translation>Das Passwort ist falsch.</translation>
    </message>
    <message>
        <source>The collaboration server knows no protected session of this address. Ask for a new address.</source>
        <translation>Der Kollaborationsserver kennt keine geschützte Sitzung mit dieser Adresse. Bitten Sie um eine neue Adresse.</translation>
    </message>
    <message>
        <source>The collaboration server did not get this program&apos;s greeting in time.</source>
        <translation>Der Kollaborationsserver hat die Begrüßung dieses Programms nicht rechtzeitig erhalten.</translation>
    </message>
    <message>
        <source>The collaboration server already has a session with this id.</source>
        <translation>Der Kollaborationsserver hat bereits eine Sitzung mit dieser Kennung.</translation>
    </message>
    <message>
        <source>This session has ended.</source>
        <translation>Diese Sitzung ist beendet.</translation>
    </message>
    <message>
        <source>The connection fell too far behind and was dropped.</source>
        <translation>Die Verbindung ist zu weit in Rückstand geraten und wurde getrennt.</translation>
    </message>
    <message>
        <source>The collaboration server refused a message as too large.</source>
        <translation>Der Kollaborationsserver hat eine Nachricht als zu groß abgelehnt.</translation>
    </message>
    <message>
        <source>The collaboration server cannot take this connection just now. Try again later.</source>
        <translation>Der Kollaborationsserver kann diese Verbindung gerade nicht annehmen. Versuchen Sie es später noch einmal.</translation>
    </message>
    <message>
        <source>This session is full. Try again later.</source>
        <translation>Diese Sitzung ist voll. Versuchen Sie es später noch einmal.</translation>
    </message>
    <message>
        <source>The collaboration server is full. Try again later.</source>
        <translation>Der Kollaborationsserver ist voll. Versuchen Sie es später noch einmal.</translation>
    </message>
    <message>
        <source>Too many connections come from your network. Try again later.</source>
        <translation>Aus Ihrem Netzwerk kommen zu viele Verbindungen. Versuchen Sie es später noch einmal.</translation>
    </message>
    <message>
        <source>Your network runs the most sessions this collaboration server allows at once. Try again later.</source>
        <translation>Ihr Netzwerk betreibt bereits so viele Sitzungen, wie dieser Kollaborationsserver gleichzeitig zulässt. Versuchen Sie es später noch einmal.</translation>
    </message>
    <message>
        <source>Your network has made the most protected sessions this collaboration server allows within an hour. Try again later.</source>
        <translation>Ihr Netzwerk hat innerhalb einer Stunde so viele geschützte Sitzungen angelegt, wie dieser Kollaborationsserver zulässt. Versuchen Sie es später noch einmal.</translation>
    </message>
    <message>
        <source>Too many wrong passwords were tried for this session just now. Try again in a minute.</source>
        <translation>Für diese Sitzung wurden gerade zu viele falsche Passwörter versucht. Versuchen Sie es in einer Minute noch einmal.</translation>
    </message>
    <message>
        <source>The collaboration server cannot check passwords just now. Try again later.</source>
        <translation>Der Kollaborationsserver kann gerade keine Passwörter prüfen. Versuchen Sie es später noch einmal.</translation>
    </message>
    <message>
        <source>The collaboration server cannot store passwords just now. Try again later.</source>
        <translation>Der Kollaborationsserver kann gerade keine Passwörter speichern. Versuchen Sie es später noch einmal.</translation>
    </message>
    <message>
        <source>The collaboration server speaks version %1 of the session protocol, this program version %2.</source>
        <translation>Der Kollaborationsserver verwendet Version %1 des Sitzungsprotokolls, dieses Programm Version %2.</translation>
    </message>
    <message>
        <source>The collaboration server speaks a different version of the session protocol (this program: %1).</source>
        <translation>Der Kollaborationsserver verwendet eine andere Version des Sitzungsprotokolls (dieses Programm: %1).</translation>
    </message>
    <message>
        <source>The collaboration server refused the connection.</source>
        <translation>Der Kollaborationsserver hat die Verbindung abgelehnt.</translation>
    </message>
</context>
</TS>

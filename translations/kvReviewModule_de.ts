<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>kvReviewModule</name>
    <message>
        <source>Review</source>
        <translation>Besprechung</translation>
    </message>
</context>
<context>
    <name>kvReviewNoteDetail</name>
    <message>
        <source>Select a note to see it whole.</source>
        <translation>Wählen Sie eine Notiz, um sie ganz zu sehen.</translation>
    </message>
    <message>
        <source>&amp;Go To</source>
        <translation>&amp;Hingehen</translation>
    </message>
    <message>
        <source>Glide the camera to where the note was written</source>
        <translation>Die Kamera dorthin gleiten lassen, wo die Notiz geschrieben wurde</translation>
    </message>
    <message>
        <source>&amp;Edit...</source>
        <translation>&amp;Bearbeiten...</translation>
    </message>
    <message>
        <source>&amp;Delete</source>
        <translation>&amp;Löschen</translation>
    </message>
    <message>
        <source>Comments</source>
        <translation>Kommentare</translation>
    </message>
    <message>
        <source>Write a comment</source>
        <translation>Einen Kommentar schreiben</translation>
    </message>
    <message>
        <source>&amp;Comment</source>
        <translation>&amp;Kommentieren</translation>
    </message>
    <message>
        <source>%1. %2</source>
        <translation>%1. %2</translation>
    </message>
    <message>
        <source>By %1, %2</source>
        <translation>Von %1, %2</translation>
    </message>
    <message>
        <source>%1 (set by %2, %3)</source>
        <translation>%1 (gesetzt von %2, %3)</translation>
    </message>
    <message>
        <source>Status: %1</source>
        <translation>Status: %1</translation>
    </message>
    <message>
        <source>Changed by %1, %2</source>
        <translation>Geändert von %1, %2</translation>
    </message>
    <message>
        <source>Measurements: %1</source>
        <translation>Messungen: %1</translation>
    </message>
    <message>
        <source>No comments yet.</source>
        <translation>Noch keine Kommentare.</translation>
    </message>
    <message>
        <source>Comments (%1)</source>
        <translation>Kommentare (%1)</translation>
    </message>
    <message>
        <source>C&amp;lose</source>
        <translation>&amp;Schließen</translation>
    </message>
    <message>
        <source>Re&amp;open</source>
        <translation>&amp;Wieder öffnen</translation>
    </message>
</context>
<context>
    <name>kvReviewNoteDialog</name>
    <message>
        <source>Note</source>
        <translation>Notiz</translation>
    </message>
    <message>
        <source>&amp;Title:</source>
        <translation>&amp;Titel:</translation>
    </message>
    <message>
        <source>What is it about?</source>
        <translation>Worum geht es?</translation>
    </message>
    <message>
        <source>Te&amp;xt:</source>
        <translation>Te&amp;xt:</translation>
    </message>
    <message>
        <source>The text is %1 characters long; a note takes %2 at most.</source>
        <translation>Der Text ist %1 Zeichen lang; eine Notiz fasst höchstens %2.</translation>
    </message>
</context>
<context>
    <name>kvReviewNoteModel</name>
    <message>
        <source>Closed</source>
        <translation>Geschlossen</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Offen</translation>
    </message>
    <message>
        <source>#</source>
        <translation>Nr.</translation>
    </message>
    <message>
        <source>Title</source>
        <translation>Titel</translation>
    </message>
    <message>
        <source>Author</source>
        <translation>Verfasser</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Comments</source>
        <translation>Kommentare</translation>
    </message>
</context>
<context>
    <name>kvReviewOverlay</name>
    <message>
        <source>%1 mm</source>
        <translation>%1 mm</translation>
    </message>
</context>
<context>
    <name>kvReviewPanel</name>
    <message>
        <source>Review</source>
        <translation>Besprechung</translation>
    </message>
    <message>
        <source>&amp;Show:</source>
        <translation>&amp;Zeigen:</translation>
    </message>
    <message>
        <source>All notes</source>
        <translation>Alle Notizen</translation>
    </message>
    <message>
        <source>Open notes</source>
        <translation>Offene Notizen</translation>
    </message>
    <message>
        <source>Closed notes</source>
        <translation>Geschlossene Notizen</translation>
    </message>
    <message>
        <source>Measurements shown to everyone</source>
        <translation>Messungen, die alle sehen</translation>
    </message>
    <message>
        <source>&amp;Keep on Note</source>
        <translation>An Notiz &amp;behalten</translation>
    </message>
    <message>
        <source>Add the chosen measurement to the selected note (your own notes only)</source>
        <translation>Die gewählte Messung der ausgewählten Notiz hinzufügen (nur bei eigenen Notizen)</translation>
    </message>
    <message>
        <source>&amp;Remove</source>
        <translation>&amp;Entfernen</translation>
    </message>
    <message>
        <source>Take the chosen measurement away for everyone</source>
        <translation>Die gewählte Messung für alle entfernen</translation>
    </message>
    <message>
        <source>Add &amp;Note</source>
        <translation>&amp;Notiz hinzufügen</translation>
    </message>
    <message>
        <source>Add a note at a point you click on the model (N)</source>
        <translation>Eine Notiz an einem Punkt hinzufügen, den Sie auf dem Modell anklicken (N)</translation>
    </message>
    <message>
        <source>&amp;Measure</source>
        <translation>&amp;Messen</translation>
    </message>
    <message>
        <source>Measure the distance between two points you click on the model (M)</source>
        <translation>Den Abstand zwischen zwei Punkten messen, die Sie auf dem Modell anklicken (M)</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Stop adding a note or measuring (Esc)</source>
        <translation>Das Hinzufügen einer Notiz oder das Messen beenden (Esc)</translation>
    </message>
    <message>
        <source>Notes and measurements are not available: this host offers no review notes service.</source>
        <translation>Notizen und Messungen sind nicht verfügbar: Dieser Host bietet keinen Dienst für Besprechungsnotizen.</translation>
    </message>
    <message>
        <source>This host shows no 3D view: notes can be read and discussed here, but not placed or measured.</source>
        <translation>Dieser Host zeigt keine 3D-Ansicht: Notizen können hier gelesen und besprochen, aber nicht gesetzt oder gemessen werden.</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>Click on the model where the note belongs. Esc cancels.</source>
        <translation>Klicken Sie auf das Modell, wo die Notiz hingehört. Esc bricht ab.</translation>
    </message>
    <message>
        <source>Click the first point of the measurement on the model. Esc cancels.</source>
        <translation>Klicken Sie den ersten Punkt der Messung auf dem Modell an. Esc bricht ab.</translation>
    </message>
    <message>
        <source>Click the second point of the measurement. Esc cancels.</source>
        <translation>Klicken Sie den zweiten Punkt der Messung an. Esc bricht ab.</translation>
    </message>
    <message>
        <source>Start of the measurement</source>
        <translation>Anfang der Messung</translation>
    </message>
    <message>
        <source>New Note</source>
        <translation>Neue Notiz</translation>
    </message>
    <message>
        <source>Edit Note %1</source>
        <translation>Notiz %1 bearbeiten</translation>
    </message>
    <message>
        <source>Delete Note</source>
        <translation>Notiz löschen</translation>
    </message>
    <message>
        <source>Delete note %1, &quot;%2&quot;, for everyone?</source>
        <translation>Notiz %1, „%2“, für alle löschen?</translation>
    </message>
    <message>
        <source>&amp;Notes</source>
        <translation>&amp;Notizen</translation>
    </message>
    <message>
        <source>&amp;Import BCF...</source>
        <translation>BCF &amp;importieren...</translation>
    </message>
    <message>
        <source>Read the topics of a BCF file (2.0, 2.1 or 3.0) as notes</source>
        <translation>Die Themen einer BCF-Datei (2.0, 2.1 oder 3.0) als Notizen einlesen</translation>
    </message>
    <message>
        <source>&amp;Export BCF...</source>
        <translation>BCF &amp;exportieren...</translation>
    </message>
    <message>
        <source>Write the notes to a BCF 2.1 file that other review tools read</source>
        <translation>Die Notizen in eine BCF-2.1-Datei schreiben, die andere Prüfwerkzeuge lesen</translation>
    </message>
    <message>
        <source>Import BCF</source>
        <translation>BCF importieren</translation>
    </message>
    <message>
        <source>BCF files (*.bcf *.bcfzip)</source>
        <translation>BCF-Dateien (*.bcf *.bcfzip)</translation>
    </message>
    <message>
        <source>Export BCF</source>
        <translation>BCF exportieren</translation>
    </message>
    <message>
        <source>BCF files (*.bcf)</source>
        <translation>BCF-Dateien (*.bcf)</translation>
    </message>
    <message>
        <source>&quot;%1&quot; could not be read: %2</source>
        <translation>„%1“ konnte nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>&quot;%1&quot; could not be written: %2</source>
        <translation>„%1“ konnte nicht geschrieben werden: %2</translation>
    </message>
</context>
</TS>

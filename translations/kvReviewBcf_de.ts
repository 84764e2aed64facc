<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>kvBcfReader</name>
    <message>
        <source>The topic &quot;%1&quot; carries more files than a note can keep (%2 bytes at most).</source>
        <translation>Das Thema „%1“ bringt mehr Dateien mit, als eine Notiz behalten kann (höchstens %2 Bytes).</translation>
    </message>
    <message>
        <source>&quot;%1/markup.bcf&quot; holds no topic.</source>
        <translation>„%1/markup.bcf“ enthält kein Thema.</translation>
    </message>
    <message>
        <source>The topic &quot;%1&quot; carries more than a note can keep (%2 bytes at most).</source>
        <translation>Das Thema „%1“ bringt mehr mit, als eine Notiz behalten kann (höchstens %2 Bytes).</translation>
    </message>
    <message>
        <source>The file is BCF version &quot;%1&quot;; versions 2.0, 2.1 and 3.0 can be read.</source>
        <translation>Die Datei ist BCF in Version „%1“; gelesen werden die Versionen 2.0, 2.1 und 3.0.</translation>
    </message>
    <message>
        <source>The file holds neither topics nor a BCF version: it is no BCF file.</source>
        <translation>Die Datei enthält weder Themen noch eine BCF-Version: Sie ist keine BCF-Datei.</translation>
    </message>
    <message>
        <source>The file holds %1 topics, more than can be read at once (%2).</source>
        <translation>Die Datei enthält %1 Themen, mehr als auf einmal gelesen werden können (%2).</translation>
    </message>
    <message>
        <source>The file holds the topic %1 twice.</source>
        <translation>Die Datei enthält das Thema %1 zweimal.</translation>
    </message>
    <message>
        <source>The file &quot;%1&quot; does not exist.</source>
        <translation>Die Datei „%1“ existiert nicht.</translation>
    </message>
    <message>
        <source>The file &quot;%1&quot; is too large for a BCF file.</source>
        <translation>Die Datei „%1“ ist zu groß für eine BCF-Datei.</translation>
    </message>
    <message>
        <source>The file &quot;%1&quot; cannot be opened: %2</source>
        <translation>Die Datei „%1“ lässt sich nicht öffnen: %2</translation>
    </message>
    <message>
        <source>&quot;%1&quot; cannot be read as BCF: %2</source>
        <translation>„%1“ lässt sich nicht als BCF lesen: %2</translation>
    </message>
    <message>
        <source>The data is too large for a BCF file.</source>
        <translation>Die Daten sind zu groß für eine BCF-Datei.</translation>
    </message>
</context>
<context>
    <name>kvBcfSnapshot</name>
    <message>
        <source>The snapshot &quot;%1&quot; is too large (%2 bytes; at most %3).</source>
        <translation>Das Vorschaubild „%1“ ist zu groß (%2 Bytes; höchstens %3).</translation>
    </message>
    <message>
        <source>The snapshot &quot;%1&quot; is no PNG picture.</source>
        <translation>Das Vorschaubild „%1“ ist kein PNG-Bild.</translation>
    </message>
    <message>
        <source>The snapshot &quot;%1&quot; is damaged.</source>
        <translation>Das Vorschaubild „%1“ ist beschädigt.</translation>
    </message>
    <message>
        <source>The snapshot &quot;%1&quot; is too large (%2 × %3 pixels).</source>
        <translation>Das Vorschaubild „%1“ ist zu groß (%2 × %3 Pixel).</translation>
    </message>
</context>
<context>
    <name>kvBcfWriter</name>
    <message>
        <source>The BCF file cannot be written: %1</source>
        <translation>Die BCF-Datei lässt sich nicht schreiben: %1</translation>
    </message>
    <message>
        <source>Two notes have the same id (%1).</source>
        <translation>Zwei Notizen haben dieselbe Kennung (%1).</translation>
    </message>
    <message>
        <source>&quot;%1&quot; cannot be written: %2</source>
        <translation>„%1“ lässt sich nicht schreiben: %2</translation>
    </message>
</context>
<context>
    <name>kvBcfXmlReader</name>
    <message>
        <source>&quot;%1&quot; is too large for an XML document of a BCF file.</source>
        <translation>„%1“ ist zu groß für ein XML-Dokument einer BCF-Datei.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; declares a document type; BCF files have none.</source>
        <translation>„%1“ erklärt einen Dokumenttyp; BCF-Dateien haben keinen.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; refers to an entity that is not defined.</source>
        <translation>„%1“ verweist auf eine Entität, die nicht definiert ist.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; has more than one root element.</source>
        <translation>„%1“ hat mehr als ein Wurzelelement.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is nested too deeply.</source>
        <translation>„%1“ ist zu tief verschachtelt.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; has too many elements.</source>
        <translation>„%1“ hat zu viele Elemente.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not well-formed XML (line %2: %3).</source>
        <translation>„%1“ ist kein wohlgeformtes XML (Zeile %2: %3).</translation>
    </message>
    <message>
        <source>&quot;%1&quot; holds no XML element.</source>
        <translation>„%1“ enthält kein XML-Element.</translation>
    </message>
</context>
<context>
    <name>kvBcfZipReader</name>
    <message>
        <source>The file is no zip archive, as a BCF file is.</source>
        <translation>Die Datei ist kein Zip-Archiv, wie es eine BCF-Datei ist.</translation>
    </message>
    <message>
        <source>The archive has %1 entries, more than a BCF file may have (%2).</source>
        <translation>Das Archiv hat %1 Einträge, mehr als eine BCF-Datei haben darf (%2).</translation>
    </message>
    <message>
        <source>The archive&apos;s table of contents cannot be read.</source>
        <translation>Das Inhaltsverzeichnis des Archivs lässt sich nicht lesen.</translation>
    </message>
    <message>
        <source>The archive holds an entry named &quot;%1&quot;, which points outside its own folder.</source>
        <translation>Das Archiv enthält einen Eintrag namens „%1“, der aus seinem eigenen Ordner hinauszeigt.</translation>
    </message>
    <message>
        <source>The archive holds &quot;%1&quot; twice.</source>
        <translation>Das Archiv enthält „%1“ zweimal.</translation>
    </message>
    <message>
        <source>The archive&apos;s entry &quot;%1&quot; is encrypted.</source>
        <translation>Der Eintrag „%1“ des Archivs ist verschlüsselt.</translation>
    </message>
    <message>
        <source>The archive&apos;s entry &quot;%1&quot; is too large (%2 bytes; at most %3).</source>
        <translation>Der Eintrag „%1“ des Archivs ist zu groß (%2 Bytes; höchstens %3).</translation>
    </message>
    <message>
        <source>The archive unpacks to more than %1 bytes.</source>
        <translation>Das Archiv entpackt sich zu mehr als %1 Bytes.</translation>
    </message>
    <message>
        <source>The archive&apos;s entry &quot;%1&quot; is compressed suspiciously well: a zip bomb?</source>
        <translation>Der Eintrag „%1“ des Archivs ist verdächtig stark komprimiert: eine Zip-Bombe?</translation>
    </message>
    <message>
        <source>The archive&apos;s entry &quot;%1&quot; cannot be opened.</source>
        <translation>Der Eintrag „%1“ des Archivs lässt sich nicht öffnen.</translation>
    </message>
    <message>
        <source>The archive&apos;s entry &quot;%1&quot; is damaged.</source>
        <translation>Der Eintrag „%1“ des Archivs ist beschädigt.</translation>
    </message>
    <message>
        <source>The archive&apos;s entry &quot;%1&quot; holds more than it declares.</source>
        <translation>Der Eintrag „%1“ des Archivs enthält mehr, als er angibt.</translation>
    </message>
</context>
</TS>

<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>kvHeaderViewBase</name>
    <message>
        <source>Column %1</source>
        <translation>Spalte %1</translation>
    </message>
</context>
<context>
    <name>kvOfflineSessionService</name>
    <message>
        <source>Blue</source>
        <translation>Blau</translation>
    </message>
    <message>
        <source>Green</source>
        <translation>Grün</translation>
    </message>
    <message>
        <source>Orange</source>
        <translation>Orange</translation>
    </message>
    <message>
        <source>Pink</source>
        <translation>Rosa</translation>
    </message>
    <message>
        <source>Purple</source>
        <translation>Violett</translation>
    </message>
    <message>
        <source>Red</source>
        <translation>Rot</translation>
    </message>
    <message>
        <source>Teal</source>
        <translation>Blaugrün</translation>
    </message>
    <message>
        <source>Yellow</source>
        <translation>Gelb</translation>
    </message>
    <message>
        <source>This host has no connection to a collaboration server, so it cannot join a session.</source>
        <translation>Dieser Host hat keine Verbindung zu einem Kollaborationsserver und kann daher keiner Sitzung beitreten.</translation>
    </message>
</context>
<context>
    <name>kvScene</name>
    <message>
        <source>The file &quot;%1&quot; does not exist.</source>
        <translation>Die Datei „%1“ existiert nicht.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a file.</source>
        <translation>„%1“ ist keine Datei.</translation>
    </message>
    <message>
        <source>The file &quot;%1&quot; could not be opened: %2</source>
        <translation>Die Datei „%1“ konnte nicht geöffnet werden: %2</translation>
    </message>
    <message>
        <source>The file &quot;%1&quot; could not be read: %2</source>
        <translation>Die Datei „%1“ konnte nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>Scenes (*.gltf *.glb *.obj *.stl *.ply *.fbx *.dae *.3mf *.3ds);;glTF 2.0 (*.gltf *.glb);;Wavefront OBJ (*.obj);;STL (*.stl);;Stanford PLY (*.ply);;FBX (*.fbx);;COLLADA (*.dae);;3MF (*.3mf);;3D Studio (*.3ds);;All files (*)</source>
        <translation>Szenen (*.gltf *.glb *.obj *.stl *.ply *.fbx *.dae *.3mf *.3ds);;glTF 2.0 (*.gltf *.glb);;Wavefront OBJ (*.obj);;STL (*.stl);;Stanford PLY (*.ply);;FBX (*.fbx);;COLLADA (*.dae);;3MF (*.3mf);;3D Studio (*.3ds);;Alle Dateien (*)</translation>
    </message>
</context>
</TS>

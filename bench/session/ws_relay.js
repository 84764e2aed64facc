// The reference relay of the benchmarks: a plain broadcast of every binary
// message to every other client of the same request path (one session),
// with the `ws` package. With an argument it pings every client that often
// (milliseconds), as the server's heartbeat does. Prints "port=<n>" once it
// listens on a free loopback port.
const { WebSocketServer } = require('ws');

const pingMs = Number(process.argv[2] || 0);
const rooms = new Map();
const server = new WebSocketServer({ host: '127.0.0.1', port: 0, perMessageDeflate: false });
server.on('connection', (socket, request) => {
    const path = request.url;
    if (!rooms.has(path))
        rooms.set(path, new Set());
    const room = rooms.get(path);
    room.add(socket);
    socket.on('message', (data, isBinary) => {
        for (const other of room)
            if (other !== socket && other.readyState === 1)
                other.send(data, { binary: isBinary });
    });
    socket.on('close', () => {
        room.delete(socket);
        if (room.size === 0)
            rooms.delete(path);
    });
});
if (pingMs > 0)
    setInterval(() => {
        for (const socket of server.clients)
            socket.ping();
    }, pingMs);
server.on('listening', () => {
    console.log(`port=${server.address().port}`);
});

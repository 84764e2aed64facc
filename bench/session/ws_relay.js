// The reference relay for the fan-out figure: a plain broadcast of every
// binary message to every other client, with the `ws` package. Prints
// "port=<n>" once it listens on a free loopback port.
const { WebSocketServer } = require('ws');

const server = new WebSocketServer({ host: '127.0.0.1', port: 0, perMessageDeflate: false });
server.on('connection', (socket) => {
    socket.on('message', (data, isBinary) => {
        for (const other of server.clients)
            if (other !== socket && other.readyState === 1)
                other.send(data, { binary: isBinary });
    });
});
server.on('listening', () => {
    console.log(`port=${server.address().port}`);
});

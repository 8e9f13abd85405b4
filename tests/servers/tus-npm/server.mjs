// tus 1.0.0 peer for the upload tests: @tus/server over a file store in the folder given as the
// first argument. Listens on 127.0.0.1 (port 0) and prints "PORT <n>"; ends when stdin closes.
import http from 'node:http';
import { Server } from '@tus/server';
import { FileStore } from '@tus/file-store';

const directory = process.argv[2];
if (!directory) {
  console.error('usage: server.mjs <store directory>');
  process.exit(2);
}
const tus = new Server({ path: '/files', datastore: new FileStore({ directory }) });
const server = http.createServer((req, res) => tus.handle(req, res));
server.listen(0, '127.0.0.1', () => {
  console.log(`PORT ${server.address().port}`);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();

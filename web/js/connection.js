// The console's one connection to the server: a WebSocket to /ws on the
// page's own host, registered under an id of its own.

import { decodeFrame, encodeFrame } from './frame.js';

// The server sends a heartbeat every second; this long without a frame
// means it is gone.
const SILENCE_MS = 5000;

function randomId() {
  const bytes = crypto.getRandomValues(new Uint8Array(6));
  return 'console-' + Array.from(bytes, (x) => x.toString(16).padStart(2, '0')).join('');
}

export class Connection {
  constructor() {
    this.id = randomId();
    this.socket = null;
    this.handlers = new Map();
    this.onClose = () => {};
    this.watchdog = null;
  }

  // fn(msg, frame) for every frame whose "cmd" is cmd.
  on(cmd, fn) {
    this.handlers.set(cmd, fn);
  }

  // Resolves once open and registered; rejects when the socket cannot open.
  open() {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const socket = new WebSocket(`${scheme}//${location.host}/ws`);
    socket.binaryType = 'arraybuffer';
    this.socket = socket;
    return new Promise((resolve, reject) => {
      socket.onopen = () => {
        this.send('register', { devId: this.id });
        this.heard();
        resolve();
      };
      socket.onerror = () => reject(new Error('connection failed'));
      socket.onclose = () => {
        this.drop(socket);
        reject(new Error('connection closed'));
      };
      socket.onmessage = (event) => this.receive(event.data);
    });
  }

  get isOpen() {
    return this.socket !== null && this.socket.readyState === WebSocket.OPEN;
  }

  send(cmd, msg, tail) {
    if (this.isOpen) {
      this.socket.send(encodeFrame(cmd, msg, tail));
    }
  }

  // Closes without calling onClose: the caller meant it.
  close() {
    const socket = this.socket;
    this.socket = null;
    clearTimeout(this.watchdog);
    if (socket) {
      socket.close();
    }
  }

  // The end of socket, once: onClose at once, without waiting for a
  // closing handshake that a vanished server never answers.
  drop(socket) {
    if (this.socket !== socket) {
      return;
    }
    this.socket = null;
    clearTimeout(this.watchdog);
    socket.close();
    this.onClose();
  }

  heard() {
    clearTimeout(this.watchdog);
    const socket = this.socket;
    this.watchdog = setTimeout(() => this.drop(socket), SILENCE_MS);
  }

  receive(data) {
    this.heard();
    if (typeof data === 'string') {
      console.warn('text message from the server ignored');
      return;
    }
    const decoded = decodeFrame(data);
    if (decoded.error) {
      // The protocol's rule for a malformed frame: end the connection.
      console.warn(`malformed frame from the server: ${decoded.error}`);
      this.drop(this.socket);
      return;
    }
    if (decoded.frame) {
      this.handlers.get(decoded.frame.cmd)?.(decoded.frame.msg, decoded.frame);
    }
  }
}

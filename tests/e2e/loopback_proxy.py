#!/usr/bin/python3
"""A loopback TCP proxy that stands for one device's route to the server.

Usage: loopback_proxy.py LISTEN_PORT UPSTREAM_PORT

SIGUSR1 cuts the route: every open connection is reset and new ones are
refused (the port is closed), as when the device loses its network.
SIGUSR2 restores it on the same port. SIGTERM ends the proxy."""
import selectors
import signal
import socket
import struct
import sys

LISTEN_PORT, UPSTREAM_PORT = int(sys.argv[1]), int(sys.argv[2])
selector = selectors.DefaultSelector()
listener = None
peers = {}  # socket -> the socket at the other end
wanted = {"up": True}


def reset(sock):
    """Closes with a reset, not a polite end: the client sees the route gone."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    try:
        selector.unregister(sock)
    except (KeyError, ValueError):
        pass
    sock.close()


def listen():
    global listener
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", LISTEN_PORT))
    listener.listen(64)
    listener.setblocking(False)
    selector.register(listener, selectors.EVENT_READ)


def cut():
    global listener
    if listener is not None:
        selector.unregister(listener)
        listener.close()
        listener = None
    for sock in list(peers):
        reset(sock)
    peers.clear()


def close_pair(sock):
    other = peers.pop(sock, None)
    if other is not None:
        peers.pop(other, None)
        for s in (sock, other):
            try:
                selector.unregister(s)
            except (KeyError, ValueError):
                pass
            s.close()


def accept():
    client, _ = listener.accept()
    try:
        server = socket.create_connection(("127.0.0.1", UPSTREAM_PORT), timeout=5)
    except OSError:
        reset(client)
        return
    for s in (client, server):
        s.setblocking(True)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        selector.register(s, selectors.EVENT_READ)
    peers[client], peers[server] = server, client


# Signals only set what is wanted; the loop does it between two waits.
signal.signal(signal.SIGUSR1, lambda *_: wanted.update(up=False))
signal.signal(signal.SIGUSR2, lambda *_: wanted.update(up=True))
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
listen()
print("proxy 127.0.0.1:%d -> %d" % (LISTEN_PORT, UPSTREAM_PORT), flush=True)
while True:
    if not wanted["up"] and listener is not None:
        cut()
        print("proxy: route cut", flush=True)
    elif wanted["up"] and listener is None:
        listen()
        print("proxy: route back", flush=True)
    for key, _ in selector.select(timeout=0.1):
        sock = key.fileobj
        if sock is listener:
            accept()
            continue
        if sock not in peers:
            continue
        try:
            data = sock.recv(65536)
        except OSError:
            data = b""
        if not data:
            close_pair(sock)
            continue
        try:
            peers[sock].sendall(data)
        except OSError:
            close_pair(sock)

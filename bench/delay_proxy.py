#!/usr/bin/env python3
"""A TCP proxy on loopback that makes a server look distant: every byte a client
sends reaches the server DELAY milliseconds later (in order), so each request
waits that long for its first answer byte; answers flow back at full speed.
The kernel here has no netem, so the bench puts this in front of nginx.

Each connection gets a process of its own (forked at accept), and answers are
moved kernel to kernel with splice, so several connections run on several
cores and the proxy is not what a many-connection download measures.

    delay_proxy.py LISTEN_PORT TARGET_PORT DELAY_MS
"""
import collections
import ctypes
import fcntl
import os
import signal
import socket
import sys
import threading
import time

CHUNK = 256 * 1024


def close_quietly(sock):
    try:
        sock.close()
    except OSError:
        pass


def forward_delayed(source, target, delay):
    """Client to server: each piece leaves `delay` seconds after it arrived."""
    pending = collections.deque()
    ready = threading.Condition()
    finished = [False]

    def send_later():
        while True:
            with ready:
                while not pending and not finished[0]:
                    ready.wait()
                if not pending:
                    break
                due, data = pending.popleft()
            wait = due - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            try:
                target.sendall(data)
            except OSError:
                return
        try:
            target.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    sender = threading.Thread(target=send_later, daemon=True)
    sender.start()
    try:
        while True:
            data = source.recv(CHUNK)
            if not data:
                break
            with ready:
                pending.append((time.monotonic() + delay, data))
                ready.notify()
    except OSError:
        pass
    with ready:
        finished[0] = True
        ready.notify()
    sender.join()


def forward(source, target):
    """Server to client at full speed, through a pipe with splice where the system has it."""
    try:
        if hasattr(os, "splice"):
            pipe_out, pipe_in = os.pipe()
            try:
                try:
                    fcntl.fcntl(pipe_in, 1031, CHUNK)  # F_SETPIPE_SZ: fewer calls per MiB
                except OSError:
                    pass
                while True:
                    moved = os.splice(source.fileno(), pipe_in, CHUNK)
                    if moved == 0:
                        break
                    while moved:
                        moved -= os.splice(pipe_out, target.fileno(), moved)
            finally:
                os.close(pipe_out)
                os.close(pipe_in)
        else:
            while True:
                data = source.recv(CHUNK)
                if not data:
                    break
                target.sendall(data)
        target.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def serve_connection(client, target_port, delay):
    try:
        server = socket.create_connection(("127.0.0.1", target_port))
    except OSError:
        close_quietly(client)
        return
    for sock in (client, server):
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    upstream = threading.Thread(target=forward_delayed, args=(client, server, delay), daemon=True)
    upstream.start()
    forward(server, client)
    # The answer has ended: the client's side has nothing more to wait for.
    try:
        client.shutdown(socket.SHUT_RD)
    except OSError:
        pass
    upstream.join(timeout=delay + 1)
    close_quietly(server)
    close_quietly(client)


def main():
    listen_port, target_port, delay_ms = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    delay = delay_ms / 1000.0
    # Children are reaped by the system; each ends with the parent (see below).
    signal.signal(signal.SIGCHLD, signal.SIG_IGN)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", listen_port))
    listener.listen(128)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    while True:
        client, _ = listener.accept()
        if os.fork() == 0:
            listener.close()
            signal.signal(signal.SIGTERM, signal.SIG_DFL)
            # A child whose parent has gone ends too.
            try:
                ctypes.CDLL(None).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
            except (OSError, AttributeError):
                pass
            serve_connection(client, target_port, delay)
            os._exit(0)
        client.close()


if __name__ == "__main__":
    main()

# What every stand-in peer program shares: the loopback check on addresses
# it binds, the READY line (stdout and optionally a file written atomically),
# and the line-based control channel on a TCP port and/or stdin, where each
# command line gets one answer line. A peer passes an object with an async
# run(line) -> str and an asyncio.Event that stops it.

import asyncio
import collections
import ipaddress
import os
import signal
import threading
import time


def loopback(host):
    try:
        return ipaddress.IPv4Address(host).is_loopback
    except ValueError:
        return False


def private_network():
    """True inside a network namespace a test made for itself (listed by
    inode in TAVRIN_TEST_NETNS), where no packet reaches a real network."""
    made = os.environ.get("TAVRIN_TEST_NETNS", "").split(",")
    try:
        return str(os.stat("/proc/self/ns/net").st_ino) in made
    except OSError:
        return False


def bindable(host):
    """Loopback anywhere; any IPv4 address inside a private network namespace."""
    if loopback(host):
        return True
    try:
        ipaddress.IPv4Address(host)
    except ValueError:
        return False
    return private_network()


# Control commands: leading key=value words are options, the rest stays as it is.
def parse_opts(tokens):
    opts, rest = {}, []
    for i, t in enumerate(tokens):
        if "=" in t and not t.startswith(("[", "{", '"')):
            k, v = t.split("=", 1)
            opts[k.lower()] = v
        else:
            rest = tokens[i:]
            break
    return opts, rest


def matches(rec, filters):
    for k, v in filters.items():
        if k == "since":
            if rec["seq"] <= int(v):
                return False
        elif str(rec.get(k)) != v:
            return False
    return True


def announce(ready, ready_file=None):
    print(ready, flush=True)
    if ready_file:
        tmp = ready_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(ready + "\n")
        os.replace(tmp, ready_file)


async def serve_control_stream(control, reader, writer):
    try:
        while True:
            line = await reader.readline()
            if not line:
                break
            answer = await control.run(line.decode("utf-8", "replace"))
            writer.write(answer.encode() + b"\n")
            await writer.drain()
    except (ConnectionError, OSError, ValueError, asyncio.LimitOverrunError):
        pass
    finally:
        writer.close()


async def start_control_port(control, host, port):
    """Listens for control connections; returns (server, port)."""
    server = await asyncio.start_server(
        lambda r, w: serve_control_stream(control, r, w), host, port, limit=1 << 20)
    return server, server.sockets[0].getsockname()[1]


def stop_on_signals(stopped):
    loop = asyncio.get_running_loop()
    if threading.current_thread() is threading.main_thread():
        loop.add_signal_handler(signal.SIGTERM, stopped.set)
        loop.add_signal_handler(signal.SIGINT, stopped.set)


def control_stdin_task(control):
    """A task serving control lines from stdin; it ends at the end of stdin.

    A daemon thread reads stdin with plain reads, whatever stdin is (pipe,
    file, tty), and never holds a lock that would stall the exit."""
    loop = asyncio.get_running_loop()
    chunks = asyncio.Queue()

    def read_stdin():
        while True:
            try:
                chunk = os.read(0, 65536)
            except OSError:
                chunk = b""
            loop.call_soon_threadsafe(chunks.put_nowait, chunk)
            if not chunk:
                return
    threading.Thread(target=read_stdin, name="control-stdin", daemon=True).start()

    async def stdin_loop():
        pending = b""
        while True:
            chunk = await chunks.get()
            if not chunk:
                return
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                print(await control.run(line.decode("utf-8", "replace")), flush=True)
            if len(pending) > 1 << 20:
                pending = b""
                print("ERR line too long", flush=True)
    return loop.create_task(stdin_loop())


class RecordLog:
    """The records a peer keeps of what it saw and did, for EVENTS and WAIT.

    Each record is a dict with a rising "seq" and "t_ms" since the start;
    only the newest `limit` are kept."""

    def __init__(self, limit=20000):
        self.records = collections.deque(maxlen=limit)
        self.seq = 0
        self.start = time.monotonic()
        self.changed = asyncio.Condition()

    def add(self, rec):
        self.seq += 1
        rec = dict(seq=self.seq, t_ms=int((time.monotonic() - self.start) * 1000), **rec)
        self.records.append(rec)
        asyncio.get_running_loop().create_task(self._notify())
        return rec

    async def _notify(self):
        async with self.changed:
            self.changed.notify_all()

    def events(self, filters):
        return [r for r in self.records if matches(r, filters)]

    async def wait(self, filters):
        """The count-th record matching filters (options timeout=MS, count=C),
        or None after the time-out."""
        filters = dict(filters)
        timeout = int(filters.pop("timeout", "5000")) / 1000.0
        count = max(1, int(filters.pop("count", "1")))
        deadline = time.monotonic() + timeout
        async with self.changed:
            while True:
                found = self.events(filters)
                if len(found) >= count:
                    return found[count - 1]
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                try:
                    await asyncio.wait_for(self.changed.wait(), left)
                except asyncio.TimeoutError:
                    pass


def run_stand_in(main_async, args, tag, start_errors=(OSError,)):
    """Runs a stand-in's main coroutine; returns the process exit code: 1
    when it cannot start (one of `start_errors`), 0 when it ends or is
    interrupted."""
    import sys
    try:
        asyncio.run(main_async(args))
    except start_errors as e:
        print("%s| cannot start: %s" % (tag, e), file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        pass
    return 0

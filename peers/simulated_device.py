#!/usr/bin/python3
# Simulated cameras for tests and the demo. This program runs their LAN side
# (device_lan.py: presence answers, direct play, file-transfer answers,
# doorbell rings) on loopback addresses and takes commands on a line-based
# control channel (TCP port or stdin) to ring, stop devices, flip fault
# switches, inject hostile datagrams and report what they received.

import argparse
import asyncio
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import peer_launcher  # noqa: E402
from device_call import CALL_FAULTS, DeviceCall  # noqa: E402
from device_lan import FAULT_SWITCHES, LanSimulator, default_cids  # noqa: E402

HELP = ("commands: PING, STATUS, DEVICES, EVENTS, WAIT, CLEAR, FAULT <switch> on|off, FAULTS, "
        "STOP/START [cid=], RING [cid=] [to=], FILE [error=] [end=] [finish_ms=], "
        "SENDHEX [from=device|spare] [cid=] [to=] <hex>, INJECT flood [from=spare]|duplicate|forged_rsp, "
        "CALL [cid=] kind=4|12|22|23, HANGUP [cid=], MEDIA [cid=] [count=] [kind=0|1], QUIT")


class Control:
    def __init__(self, sim, log, stopped, calls=None, call_faults=None):
        self.sim = sim
        self.log = log
        self.stopped = stopped
        self.calls = calls or {}
        self.call_faults = call_faults if call_faults is not None else {}

    def device_call(self, opts):
        if not self.calls:
            raise ValueError("no call side: start with --cloud")
        cid = opts.get("cid") or next(iter(self.calls))
        return self.calls[cid]

    async def run(self, line):
        try:
            return await self.command(line)
        except Exception as e:  # a bad command never takes the program down
            return "ERR %s" % (str(e).splitlines()[0] if str(e) else type(e).__name__)

    async def command(self, line):
        tokens = [t for t in line.strip().split(" ") if t]
        if not tokens:
            return "ERR empty command"
        cmd = tokens[0].upper()
        if cmd == "INJECT" and len(tokens) > 1:
            opts, _ = peer_launcher.parse_opts(tokens[2:])
            rest = [tokens[1]]
        else:
            opts, rest = peer_launcher.parse_opts(tokens[1:])
        sim, log = self.sim, self.log
        if cmd == "PING":
            return "OK pong"
        if cmd == "HELP":
            return "OK " + HELP
        if cmd == "STATUS":
            return "OK " + json.dumps({"port": sim.port, "broadcast": sim.broadcast, "seq": log.seq,
                                       "client": "%s:%d" % sim.client if sim.client else None,
                                       "faults": sim.faults}, separators=(",", ":"))
        if cmd == "EVENTS":
            return "OK " + json.dumps(log.events(opts), separators=(",", ":"))
        if cmd == "WAIT":
            rec = await log.wait(opts)
            return "OK " + json.dumps(rec, separators=(",", ":")) if rec else "ERR timeout"
        if cmd == "CLEAR":
            log.records.clear()
            return "OK"
        if cmd == "FAULTS":
            return "OK " + json.dumps(dict(sim.faults, **self.call_faults))
        if cmd == "FAULT":
            name, value = rest[0].lower(), rest[1].lower()
            table = self.call_faults if name in self.call_faults else sim.faults
            if name not in table or value not in ("on", "off"):
                return "ERR unknown fault or value (faults: %s)" % ", ".join(FAULT_SWITCHES + CALL_FAULTS)
            table[name] = value == "on"
            return "OK"
        if cmd == "CALL":
            kind = int(opts.get("kind", "4"))
            if kind not in (4, 12, 22, 23):
                return "ERR kind is 4, 12, 22 or 23"
            self.device_call(opts).call(kind)
            return "OK"
        if cmd == "HANGUP":
            self.device_call(opts).hang_up()
            return "OK"
        if cmd == "MEDIA":
            answer = self.device_call(opts).stream(int(opts.get("count", "1")), int(opts.get("kind", "1")))
            return "OK " + json.dumps(answer, separators=(",", ":"))
        if cmd == "QUIT":
            self.stopped.set()
            return "OK bye"
        answer = sim.command(cmd, opts, rest)
        if answer is None:
            return "ERR unknown command; " + HELP
        return "OK " + json.dumps(answer, separators=(",", ":"))


async def main_async(args):
    log = peer_launcher.RecordLog()
    cids = args.cids.split(",") if args.cids else default_cids(args.devices)
    sim = LanSimulator(log, cids, args.first_host, args.broadcast, args.lan_port)
    await sim.start()
    stopped = asyncio.Event()
    calls, call_faults = {}, {name: False for name in CALL_FAULTS}
    if args.cloud:
        for d in sim.devices:
            call = DeviceCall(log, d.cid.decode(), d.host, args.cloud, call_faults, args.client_id,
                              recordings=lambda d=d: d.sender.segments)
            await call.start()
            calls[d.cid.decode()] = call
    control = Control(sim, log, stopped, calls, call_faults)
    ctl_server = None
    ready = "READY lan=%d broadcast=%s devices=%s" % (
        sim.port, sim.broadcast, ",".join("%s@%s" % (d.cid.decode(), d.host) for d in sim.devices))
    if args.control_port is not None:
        ctl_server, ctl_port = await peer_launcher.start_control_port(control, "127.0.0.1", args.control_port)
        ready += " control=127.0.0.1:%d" % ctl_port
    peer_launcher.announce(ready, args.ready_file)
    peer_launcher.stop_on_signals(stopped)
    tasks = [asyncio.get_running_loop().create_task(stopped.wait())]
    if args.control_stdin:
        tasks.append(peer_launcher.control_stdin_task(control))
    await asyncio.wait(tasks, return_when=asyncio.FIRST_COMPLETED)
    sim.close()
    for call in calls.values():
        call.close()
    if ctl_server:
        ctl_server.close()


def main(argv=None):
    p = argparse.ArgumentParser(description="Simulated LAN devices (loopback only).")
    p.add_argument("--devices", type=int, default=2, help="number of devices (cids 100, 200, ...)")
    p.add_argument("--cids", help="comma-separated device ids instead of --devices")
    p.add_argument("--first-host", default="127.0.0.2",
                   help="loopback address of the first device; the others follow it")
    p.add_argument("--broadcast", default="127.255.255.255",
                   help="broadcast address to listen on: 127.255.255.255, or 255.255.255.255 "
                        "inside a network namespace")
    p.add_argument("--lan-port", type=int, default=0,
                   help="device port (0: one free on every device address)")
    p.add_argument("--control-port", type=int, default=None,
                   help="line-based control socket port on 127.0.0.1 (0: a free one)")
    p.add_argument("--control-stdin", action="store_true",
                   help="read control commands from stdin; exit at its end")
    p.add_argument("--ready-file", help="also write the READY line to this file")
    p.add_argument("--cloud", help="HOST:PORT of the stand-in cloud: each device signs in and takes calls")
    p.add_argument("--client-id", default="10001", help="the client's id, which device calls go to")
    args = p.parse_args(argv)
    if args.cloud and not peer_launcher.bindable(args.cloud.rsplit(":", 1)[0]):
        print("device| refusing cloud %r: only 127.0.0.0/8" % args.cloud, file=sys.stderr)
        return 2
    count = len(args.cids.split(",")) if args.cids else args.devices
    last = args.first_host.rsplit(".", 1)
    if (not peer_launcher.bindable(args.first_host) or not last[1].isdigit()
            or int(last[1]) + count > 255 or count < 1):
        print("device| refusing %r: devices live on 127.0.0.0/8" % args.first_host, file=sys.stderr)
        return 2
    if args.broadcast not in ("127.255.255.255", "255.255.255.255"):
        print("device| refusing broadcast address %r" % args.broadcast, file=sys.stderr)
        return 2
    return peer_launcher.run_stand_in(main_async, args, "device", (OSError,))


if __name__ == "__main__":
    sys.exit(main())

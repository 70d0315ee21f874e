#!/usr/bin/python3
# Stand-in Internet gateway for tests and the demo: the root description and
# the WANIPConnection SOAP control of a UPnP gateway, over HTTP on a loopback
# address, reached by URL. Inside a network namespace of its own (a test's)
# it may listen on any address and, with --ssdp, also answers SSDP searches
# (M-SEARCH to 239.255.255.250:1900) joined on that address's interface; it
# refuses --ssdp anywhere else, so it never answers a real LAN.
# It keeps a port mapping table and has fault switches for the client's
# error paths:
#   disconnected   GetStatusInfo reports the WAN connection "Disconnected"
#   old_entry      the table starts with a UDP "Talvik" entry for the client
#   range_taken    every UDP internal port 1025-2024 is already mapped
#   unlisted       AddPortMapping is accepted but the entry is never listed
#   external_fail  GetExternalIPAddress answers with a UPnP error
#   endless        GetGenericPortMappingEntry never reports the end of the table
#   slow           every answer waits slow_ms (control: FAULT slow on ms=N)
# Control commands as the other stand-ins (peer_launcher.py): PING, FAULT,
# FAULTS, TABLE, EVENTS, WAIT, CLEAR, QUIT; EXTERNAL <ip> sets the address
# GetExternalIPAddress reports (only ever sent as text, never reached).

import argparse
import asyncio
import ipaddress
import json
import os
import re
import socket
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import peer_launcher  # noqa: E402
from peer_launcher import (RecordLog, announce, bindable, control_stdin_task, parse_opts,  # noqa: E402
                           private_network, start_control_port, stop_on_signals)

SERVICE = "urn:schemas-upnp-org:service:WANIPConnection:1"
EXTERNAL_IP = "203.0.113.7"  # documentation range: never reached
SSDP_GROUP = "239.255.255.250"
SSDP_PORT = 1900
MAX_DATAGRAM = 2048
# What an SSDP search may ask for and be answered by this gateway.
SSDP_TARGETS = ("ssdp:all", "upnp:rootdevice", "urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                "urn:schemas-upnp-org:device:WANDevice:1", "urn:schemas-upnp-org:device:WANConnectionDevice:1",
                SERVICE)
DEVICE_UUID = "uuid:00000000-0000-0000-0000-000000000001"
FAULT_SWITCHES = ("disconnected", "old_entry", "range_taken", "unlisted", "external_fail", "endless", "slow")
MAX_BODY = 1 << 16

ROOT_DESC = """<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0"><specVersion><major>1</major><minor>0</minor></specVersion>
<URLBase>http://%(host)s:%(port)d/</URLBase>
<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
<friendlyName>Stand-in gateway</friendlyName><manufacturer>test</manufacturer><modelName>gw</modelName>
<UDN>uuid:00000000-0000-0000-0000-000000000001</UDN>
<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>
<UDN>uuid:00000000-0000-0000-0000-000000000002</UDN>
<serviceList><service><serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId><SCPDURL>/WANCfg.xml</SCPDURL>
<controlURL>/ctl/CmnIfCfg</controlURL><eventSubURL>/evt/CmnIfCfg</eventSubURL></service></serviceList>
<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>
<UDN>uuid:00000000-0000-0000-0000-000000000003</UDN>
<serviceList><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><SCPDURL>/WANIPCn.xml</SCPDURL>
<controlURL>/ctl/IPConn</controlURL><eventSubURL>/evt/IPConn</eventSubURL></service></serviceList>
</device></deviceList></device></deviceList></device></root>
"""


def envelope(inner):
    return ('<?xml version="1.0"?>\r\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>%s</s:Body></s:Envelope>\r\n'
            % inner)


def action_answer(action, values):
    body = "".join("<%s>%s</%s>" % (k, v, k) for k, v in values)
    return 200, envelope('<u:%sResponse xmlns:u="%s">%s</u:%sResponse>' % (action, SERVICE, body, action))


def upnp_error(code, text):
    return 500, envelope('<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>'
                         '<UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>%d</errorCode>'
                         '<errorDescription>%s</errorDescription></UPnPError></detail></s:Fault>' % (code, text))


def arg(body, name):
    m = re.search(r"<%s>([^<]*)</%s>" % (name, name), body)
    return m.group(1) if m else ""


class Gateway:
    def __init__(self, host, client):
        self.host = host
        self.port = 0
        self.client = client  # the LAN address the client's requests come from
        self.table = []       # dicts: ext, proto, client, int, desc, enabled
        self.faults = {name: False for name in FAULT_SWITCHES}
        self.slow_ms = 0
        self.external_ip = EXTERNAL_IP
        self.records = RecordLog()
        self.stopped = asyncio.Event()

    def set_fault(self, name, on, opts):
        self.faults[name] = on
        if name == "slow":
            self.slow_ms = int(opts.get("ms", "2000")) if on else 0
        if name == "old_entry":
            self.table = [e for e in self.table if e["desc"] != "Talvik" or not e.get("old")]
            if on:
                self.table.insert(0, dict(ext="1500", proto="UDP", client=self.client, int="1500",
                                          desc="Talvik", enabled="1", old=True))

    def listed(self):
        return [e for e in self.table if not e.get("hidden")]

    def taken(self, index):
        return dict(ext=str(1025 + index), proto="UDP", client="192.168.1.99", int=str(1025 + index),
                    desc="other", enabled="1")

    def soap(self, action, body):
        if action == "GetStatusInfo":
            status = "Disconnected" if self.faults["disconnected"] else "Connected"
            return action_answer(action, [("NewConnectionStatus", status), ("NewLastConnectionError", "ERROR_NONE"),
                                          ("NewUptime", "3600")])
        if action == "GetExternalIPAddress":
            if self.faults["external_fail"]:
                return upnp_error(501, "ActionFailed")
            return action_answer(action, [("NewExternalIPAddress", self.external_ip)])
        if action == "GetGenericPortMappingEntry":
            try:
                index = int(arg(body, "NewPortMappingIndex"))
            except ValueError:
                return upnp_error(402, "Invalid Args")
            entries = self.listed()
            if self.faults["range_taken"] and index < 1000:
                e = self.taken(index)
            elif self.faults["range_taken"]:
                index -= 1000
                e = entries[index] if 0 <= index < len(entries) else None
            else:
                e = entries[index] if 0 <= index < len(entries) else None
            if e is None and self.faults["endless"]:
                e = dict(ext=str(30000 + index % 30000), proto="TCP", client="192.168.1.98",
                         int=str(30000 + index % 30000), desc="endless", enabled="1")
            if e is None:
                return upnp_error(713, "SpecifiedArrayIndexInvalid")
            return action_answer(action, [
                ("NewRemoteHost", ""), ("NewExternalPort", e["ext"]), ("NewProtocol", e["proto"]),
                ("NewInternalPort", e["int"]), ("NewInternalClient", e["client"]), ("NewEnabled", e["enabled"]),
                ("NewPortMappingDescription", e["desc"]), ("NewLeaseDuration", "0")])
        if action == "GetSpecificPortMappingEntry":
            ext, proto = arg(body, "NewExternalPort"), arg(body, "NewProtocol")
            for e in self.listed():
                if e["ext"] == ext and e["proto"] == proto:
                    return action_answer(action, [
                        ("NewInternalPort", e["int"]), ("NewInternalClient", e["client"]),
                        ("NewEnabled", e["enabled"]), ("NewPortMappingDescription", e["desc"]),
                        ("NewLeaseDuration", "0")])
            return upnp_error(714, "NoSuchEntryInArray")
        if action == "AddPortMapping":
            ext, proto = arg(body, "NewExternalPort"), arg(body, "NewProtocol")
            self.table = [e for e in self.table if not (e["ext"] == ext and e["proto"] == proto)]
            self.table.append(dict(ext=ext, proto=proto, client=arg(body, "NewInternalClient"),
                                   int=arg(body, "NewInternalPort"), desc=arg(body, "NewPortMappingDescription"),
                                   enabled=arg(body, "NewEnabled") or "1", hidden=self.faults["unlisted"]))
            return action_answer(action, [])
        if action == "DeletePortMapping":
            ext, proto = arg(body, "NewExternalPort"), arg(body, "NewProtocol")
            before = len(self.table)
            self.table = [e for e in self.table if not (e["ext"] == ext and e["proto"] == proto)]
            if len(self.table) == before:
                return upnp_error(714, "NoSuchEntryInArray")
            return action_answer(action, [])
        return upnp_error(401, "Invalid Action")

    async def serve_http(self, reader, writer):
        try:
            head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 10)
            lines = head.decode("latin-1").split("\r\n")
            method, path = (lines[0].split(" ") + ["", ""])[:2]
            headers = {}
            for line in lines[1:]:
                if ":" in line:
                    k, v = line.split(":", 1)
                    headers[k.strip().lower()] = v.strip()
            length = min(int(headers.get("content-length", "0") or 0), MAX_BODY)
            body = (await reader.readexactly(length)).decode("utf-8", "replace") if length else ""
            if self.slow_ms:
                await asyncio.sleep(self.slow_ms / 1000.0)
            if method == "GET" and path == "/rootDesc.xml":
                status, text, kind = 200, ROOT_DESC % {"host": self.host, "port": self.port}, "text/xml"
                self.records.add(dict(event="get", path=path))
            elif method == "POST" and path == "/ctl/IPConn":
                action = headers.get("soapaction", "").strip('"').split("#")[-1]
                status, text = self.soap(action, body)
                kind = 'text/xml; charset="utf-8"'
                self.records.add(dict(event="soap", action=action, status=status,
                                      port=arg(body, "NewExternalPort"), index=arg(body, "NewPortMappingIndex"),
                                      desc=arg(body, "NewPortMappingDescription"),
                                      agent=headers.get("user-agent", "")))
            else:
                status, text, kind = 404, "", "text/plain"
            data = text.encode()
            reason = {200: "OK", 404: "Not Found", 500: "Internal Server Error"}[status]
            writer.write(("HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                          % (status, reason, kind, len(data))).encode() + data)
            await writer.drain()
        except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, asyncio.TimeoutError, ConnectionError,
                ValueError):
            pass
        finally:
            writer.close()


def ssdp_answer(datagram, location):
    """(answer, searched target): the unicast answer to one SSDP search, None
    when the search is not for this gateway; (None, None) for anything that
    is no search."""
    try:
        lines = datagram[:MAX_DATAGRAM].decode("latin-1").split("\r\n")
    except ValueError:
        return None, None
    if not lines or lines[0].strip().upper() != "M-SEARCH * HTTP/1.1":
        return None, None
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            k, v = line.split(":", 1)
            headers[k.strip().upper()] = v.strip()
    st = headers.get("ST", "")
    if headers.get("MAN", "").strip('"') != "ssdp:discover" or st not in SSDP_TARGETS:
        return None, st
    usn = DEVICE_UUID if st == "ssdp:all" else "%s::%s" % (DEVICE_UUID, st)
    return ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: %s\r\nUSN: %s\r\nEXT:\r\n"
            "SERVER: Linux/6 UPnP/1.1 gateway/1\r\nLOCATION: %s\r\n\r\n" % (st, usn, location)).encode(), st


class SsdpResponder(asyncio.DatagramProtocol):
    def __init__(self, gw):
        self.gw = gw
        self.transport = None

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        location = "http://%s:%d/rootDesc.xml" % (self.gw.host, self.gw.port)
        answer, st = ssdp_answer(data, location)
        if st is None:
            return
        self.gw.records.add(dict(event="msearch", st=st, answered=answer is not None, source=addr[0]))
        if answer is not None:
            self.transport.sendto(answer, addr)


def ssdp_socket(host):
    """A UDP socket on port 1900 in the SSDP group, joined on the interface of `host`."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("", SSDP_PORT))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                    struct.pack("4s4s", socket.inet_aton(SSDP_GROUP), socket.inet_aton(host)))
    sock.setblocking(False)
    return sock


class Control:
    def __init__(self, gw):
        self.gw = gw

    async def run(self, line):
        gw = self.gw
        tokens = line.strip().split()
        if not tokens:
            return "ERR empty"
        cmd = tokens[0].upper()
        opts, rest = parse_opts(tokens[1:])
        if cmd == "PING":
            return "OK pong"
        if cmd == "FAULTS":
            return "OK " + json.dumps(gw.faults)
        if cmd == "FAULT":
            if len(rest) < 2 or rest[0].lower() not in gw.faults or rest[1].lower() not in ("on", "off"):
                return "ERR unknown fault or value (faults: %s)" % ", ".join(FAULT_SWITCHES)
            gw.set_fault(rest[0].lower(), rest[1].lower() == "on", opts)
            return "OK"
        if cmd == "CLEAR":
            gw.records.records.clear()
            return "OK"
        if cmd == "EXTERNAL":
            try:
                gw.external_ip = str(ipaddress.IPv4Address(rest[0] if rest else ""))
            except ValueError:
                return "ERR EXTERNAL needs an IPv4 address"
            return "OK"
        if cmd == "TABLE":
            return "OK " + json.dumps([{k: v for k, v in e.items()} for e in gw.table], separators=(",", ":"))
        if cmd == "EVENTS":
            return "OK " + json.dumps(gw.records.events(opts), separators=(",", ":"))
        if cmd == "WAIT":
            found = await gw.records.wait(opts)
            return "OK " + json.dumps(found, separators=(",", ":")) if found else "ERR timeout"
        if cmd == "QUIT":
            gw.stopped.set()
            return "OK bye"
        return "ERR unknown command"


async def main_async(args):
    gw = Gateway(args.host, args.client)
    server = await asyncio.start_server(gw.serve_http, args.host, args.port, limit=MAX_BODY)
    gw.port = server.sockets[0].getsockname()[1]
    control = Control(gw)
    ready = "READY url=http://%s:%d/rootDesc.xml" % (args.host, gw.port)
    ssdp = None
    if args.ssdp:
        ssdp, _ = await asyncio.get_running_loop().create_datagram_endpoint(
            lambda: SsdpResponder(gw), sock=ssdp_socket(args.host))
        ready += " ssdp=%s:%d" % (SSDP_GROUP, SSDP_PORT)
    ctl_server = None
    if args.control_port is not None:
        ctl_server, ctl_port = await start_control_port(control, args.host, args.control_port)
        ready += " control=%s:%d" % (args.host, ctl_port)
    announce(ready, args.ready_file)
    stop_on_signals(gw.stopped)
    loop = asyncio.get_running_loop()
    tasks = [loop.create_task(gw.stopped.wait())]
    if args.control_stdin:
        tasks.append(control_stdin_task(control))
    await asyncio.wait(tasks, return_when=asyncio.FIRST_COMPLETED)
    server.close()
    if ssdp:
        ssdp.close()
    if ctl_server:
        ctl_server.close()


def main(argv=None):
    p = argparse.ArgumentParser(description="Stand-in UPnP gateway (loopback, or a test's own namespace).")
    p.add_argument("--host", default="127.0.0.1",
                   help="address to listen on (127.0.0.0/8; any inside a private network namespace)")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--client", default="127.0.0.1", help="the client's LAN address, for old_entry")
    p.add_argument("--control-port", type=int, default=None)
    p.add_argument("--control-stdin", action="store_true")
    p.add_argument("--ready-file")
    p.add_argument("--ssdp", action="store_true", help="answer SSDP searches (private network namespace only)")
    args = p.parse_args(argv)
    if not bindable(args.host):
        print("gateway| refusing %r: only 127.0.0.0/8 outside a private network namespace" % args.host,
              file=sys.stderr)
        return 2
    if args.ssdp and not private_network():
        print("gateway| refusing --ssdp outside a private network namespace", file=sys.stderr)
        return 2
    return peer_launcher.run_stand_in(main_async, args, "gateway", (OSError,))


if __name__ == "__main__":
    sys.exit(main())

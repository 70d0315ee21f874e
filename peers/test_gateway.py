# Tests of the stand-in UPnP gateway: its SOAP answers over HTTP on loopback,
# written and read here by hand, and each fault switch the client's UPnP job
# is tested against.

import http.client
import os
import re
import subprocess
import unittest

import gateway
from stand_in_test import StdinStandIn

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.path.join(HERE, "gateway.py")
SERVICE = "urn:schemas-upnp-org:service:WANIPConnection:1"


class GatewayTest(StdinStandIn, unittest.TestCase):
    def setUp(self):
        m = re.match(r"http://([\d.]+):(\d+)/rootDesc.xml", self.start([PROGRAM])["url"])
        self.host, self.port = m.group(1), int(m.group(2))

    def tearDown(self):
        self.stop()

    def soap(self, action, **args):
        body = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>'
                '<u:%s xmlns:u="%s">%s</u:%s></s:Body></s:Envelope>'
                % (action, SERVICE, "".join("<%s>%s</%s>" % (k, v, k) for k, v in args.items()), action))
        conn = http.client.HTTPConnection(self.host, self.port, timeout=5)
        conn.request("POST", "/ctl/IPConn", body, {"SOAPAction": '"%s#%s"' % (SERVICE, action),
                                                   "Content-Type": 'text/xml; charset="utf-8"'})
        r = conn.getresponse()
        text = r.read().decode()
        conn.close()
        return r.status, dict(re.findall(r"<(New\w+|errorCode)>([^<]*)</", text))

    def add(self, port, desc="Talvik"):
        return self.soap("AddPortMapping", NewRemoteHost="", NewExternalPort=port, NewProtocol="UDP",
                         NewInternalPort=port, NewInternalClient="127.0.0.1", NewEnabled="1",
                         NewPortMappingDescription=desc, NewLeaseDuration="0")

    def test_description_and_mapping_table(self):
        conn = http.client.HTTPConnection(self.host, self.port, timeout=5)
        conn.request("GET", "/rootDesc.xml")
        self.assertIn(SERVICE, conn.getresponse().read().decode())
        conn.close()
        self.assertEqual(self.soap("GetExternalIPAddress"), (200, {"NewExternalIPAddress": "203.0.113.7"}))
        self.assertEqual(self.add("1500")[0], 200)
        status, entry = self.soap("GetSpecificPortMappingEntry", NewRemoteHost="", NewExternalPort="1500",
                                  NewProtocol="UDP")
        self.assertEqual((status, entry["NewPortMappingDescription"]), (200, "Talvik"))
        self.assertEqual(self.soap("GetGenericPortMappingEntry", NewPortMappingIndex="0")[1]["NewExternalPort"],
                         "1500")
        self.assertEqual(self.soap("GetGenericPortMappingEntry", NewPortMappingIndex="1"),
                         (500, {"errorCode": "713"}))
        self.assertEqual(self.soap("DeletePortMapping", NewRemoteHost="", NewExternalPort="1500",
                                   NewProtocol="UDP")[0], 200)
        self.assertEqual(self.soap("DeletePortMapping", NewRemoteHost="", NewExternalPort="1500",
                                   NewProtocol="UDP"), (500, {"errorCode": "714"}))
        self.assertEqual(self.command("TABLE"), [])

    def test_fault_switches(self):
        def generic(i):
            return self.soap("GetGenericPortMappingEntry", NewPortMappingIndex=str(i))

        self.assertEqual(self.soap("GetStatusInfo"),
                         (200, {"NewConnectionStatus": "Connected", "NewLastConnectionError": "ERROR_NONE",
                                "NewUptime": "3600"}))
        self.command("FAULT disconnected on")
        self.assertEqual(self.soap("GetStatusInfo")[1]["NewConnectionStatus"], "Disconnected")
        self.command("EXTERNAL 10.1.2.3")
        self.assertEqual(self.soap("GetExternalIPAddress")[1], {"NewExternalIPAddress": "10.1.2.3"})
        self.command("FAULT external_fail on")
        self.assertEqual(self.soap("GetExternalIPAddress"), (500, {"errorCode": "501"}))
        self.command("FAULT old_entry on")
        self.assertEqual(generic(0)[1]["NewPortMappingDescription"], "Talvik")
        self.command("FAULT old_entry off")
        self.command("FAULT range_taken on")
        self.assertEqual([generic(i)[1]["NewExternalPort"] for i in (0, 999)], ["1025", "2024"])
        self.assertEqual(generic(1000)[0], 500)
        self.command("FAULT range_taken off")
        self.command("FAULT unlisted on")
        self.assertEqual(self.add("1600")[0], 200)
        self.assertEqual(self.soap("GetSpecificPortMappingEntry", NewRemoteHost="", NewExternalPort="1600",
                                   NewProtocol="UDP"), (500, {"errorCode": "714"}))
        self.command("FAULT endless on")
        self.assertEqual(generic(123456)[0], 200)
        self.assertEqual(generic("x"), (500, {"errorCode": "402"}))

    def test_refuses_addresses_off_loopback(self):
        env = {k: v for k, v in os.environ.items() if k != "TAVRIN_TEST_NETNS"}
        for args in (["--host", "10.0.0.1"], ["--ssdp"]):
            rc = subprocess.run(["/usr/bin/python3", PROGRAM] + args, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, env=env).returncode
            self.assertEqual(rc, 2, args)


class SsdpAnswerTest(unittest.TestCase):
    LOCATION = "http://10.9.0.1:5000/rootDesc.xml"

    @staticmethod
    def search(st, man='"ssdp:discover"', first="M-SEARCH * HTTP/1.1"):
        return ("%s\r\nHOST: 239.255.255.250:1900\r\nST: %s\r\nMAN: %s\r\nMX: 2\r\n\r\n"
                % (first, st, man)).encode()

    def test_answers_searches_for_the_gateway_only(self):
        cases = [
            (self.search("urn:schemas-upnp-org:device:InternetGatewayDevice:1"), True),
            (self.search(gateway.SERVICE), True),
            (self.search("upnp:rootdevice"), True),
            (self.search("ssdp:all"), True),
            (self.search("urn:schemas-upnp-org:device:MediaServer:1"), False),
            (self.search("upnp:rootdevice", man='"ssdp:alive"'), False),
        ]
        for datagram, answered in cases:
            answer, st = gateway.ssdp_answer(datagram, self.LOCATION)
            self.assertIsNotNone(st)
            self.assertEqual(answer is not None, answered, datagram)
            if answered:
                text = answer.decode()
                self.assertTrue(text.startswith("HTTP/1.1 200 OK\r\n"))
                self.assertIn("\r\nLOCATION: %s\r\n" % self.LOCATION, text)
                self.assertIn("\r\nST: %s\r\n" % st, text)

    def test_ignores_what_is_no_search(self):
        for datagram in (b"", b"\xff\xfe", self.search("ssdp:all", first="NOTIFY * HTTP/1.1"),
                         b"HTTP/1.1 200 OK\r\n\r\n", b"M-SEARCH * HTTP/1.1" + b"x" * 5000):
            self.assertEqual(gateway.ssdp_answer(datagram, self.LOCATION), (None, None))


class PrivateNetworkTest(unittest.TestCase):
    """Addresses off loopback are allowed only in a namespace a test listed."""

    def test_only_listed_namespaces_are_private(self):
        own = str(os.stat("/proc/self/ns/net").st_ino)
        saved = os.environ.pop("TAVRIN_TEST_NETNS", None)
        try:
            for listed, private in (("", False), ("1,2", False), ("1," + own, True), (own + "0", False)):
                os.environ["TAVRIN_TEST_NETNS"] = listed
                self.assertEqual(gateway.private_network(), private, listed)
                self.assertEqual(gateway.bindable("10.0.0.1"), private, listed)
                self.assertTrue(gateway.bindable("127.0.0.5"))
                self.assertFalse(gateway.bindable("not-an-address"))
        finally:
            os.environ.pop("TAVRIN_TEST_NETNS", None)
            if saved is not None:
                os.environ["TAVRIN_TEST_NETNS"] = saved


if __name__ == "__main__":
    unittest.main()

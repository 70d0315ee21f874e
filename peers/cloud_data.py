# Data of the stand-in cloud server: loads the account, devices, groups,
# messages and relay list from a JSON file, checks every field against its wire
# type, and builds the typed msgpack elements (ints stay ints, floats stay
# floats, strings become raw bytes) of the server's answers. Also the stored
# form of the password check.

import copy
import hashlib
import hmac
import ipaddress
import json
import os

import peer_launcher

# Wire types of single elements.
RANGES = {
    "i32": (-(1 << 31), (1 << 31) - 1),
    "i64": (-(1 << 63), (1 << 63) - 1),
    "i16": (-(1 << 15), (1 << 15) - 1),
    "u32": (0, (1 << 32) - 1),
    "u16": (0, 0xFFFF),
    "u8": (0, 0xFF),
}

# Device entry of the device list (18 elements).
DEVICE_ENTRY = [
    ("cid", "s"), ("text1", "s"), ("e2", "i32"), ("e3", "i32"), ("text", "s"),
    ("os", "i32"), ("netType", "i32"), ("netName", "s"), ("version", "s"),
    ("hasSdcard", "i32"), ("sdcardError", "i32"), ("e11", "i32"), ("e12", "f"),
    ("e13", "i32"), ("e14", "i64"), ("number", "i32"), ("e16", "u32"),
    ("e17", "u8"),
]

# Device group (the device entries follow as element 6).
GROUP_ENTRY = [
    ("e0", "i32"), ("value1", "i32"), ("value2", "i32"), ("value3", "i32"),
    ("name", "s"), ("value4", "i32"),
]

# Message entry (1035, 1037, and 1066 flattened; 20 elements).
MESSAGE_ENTRY = [
    ("type", "i32"), ("cid", "s"), ("userName", "s"), ("time", "i32"),
    ("text1", "s"), ("text2", "s"), ("number1", "i32"), ("text3", "s"),
    ("e8", "i32"), ("e9", "i32"), ("title", "s"), ("pictures", "[s]"),
    ("text4", "s"), ("number2", "i32"), ("os", "i32"), ("e15", "f"),
    ("e16", "f"), ("e17", "f"), ("e18", "i32"), ("e19", "f"),
]

SYSTEM_MESSAGE_ENTRY = [
    ("type", "i32"), ("title", "s"), ("picture", "s"), ("time", "i64"),
    ("os", "i32"),
]

CALLER_ENTRY = [("answered", "i32"), ("time", "i64"), ("picture", "s")]

# Camera settings in the order of the answer (1057/1059), elements 3 to 23.
CAMERA_SETTINGS = [
    ("e3", "i32"), ("e4", "s"), ("e5", "i32"), ("e6", "i32"), ("cid", "s"),
    ("text", "s"), ("flag0", "i32"), ("value1", "i64"), ("value2", "i64"),
    ("value3", "i32"), ("value4", "i32"), ("value5", "i32"), ("value6", "i32"),
    ("e16", "i32"), ("e17", "i32"), ("value7", "i32"), ("value8", "i32"),
    ("value9", "i32"), ("flag1", "i32"), ("flag2", "i32"), ("value10", "i32"),
]

SDCARD = [("present", "i32"), ("total", "i64"), ("used", "i64"), ("error", "i32")]

# Device status message 1067, elements 3 to 15.
DEV_STATUS = [
    ("netType", "i32"), ("netName", "s"), ("version", "s"), ("sysVersion", "s"),
    ("e7", "s"), ("value1", "i64"), ("hasSdcard", "i32"), ("sdcardError", "i32"),
    ("total", "i64"), ("used", "i64"), ("floatValue", "f"), ("flag", "i32"),
    ("mac", "s"),
]

# Account answer 1025, elements 4 to 12 (element 3 is ret).
ACCOUNT_INFO = [
    ("e4", "s"), ("e5", "i32"), ("e6", "i32"), ("text4", "s"), ("text2", "s"),
    ("flag1", "i32"), ("flag2", "i32"), ("flag3", "i32"), ("text3", "s"),
]

# Login answer, elements 4 to 16 besides ret, caller id, local id, settings
# and groups, which the server fills itself.
LOGIN_EXTRA = [
    ("e4", "s"), ("e6", "i32"), ("e7", "s"), ("e8", "i32"), ("e10", "s"),
    ("e11", "i32"), ("e13", "i32"), ("e14", "i32"), ("number", "i32"),
]

VERSION_ANSWER = [
    ("ret", "i32"), ("text", "s"), ("update", "i32"), ("url", "s"),
    ("version", "s"), ("extraValue", "i32"), ("extraText", "s"),
]


class DataError(ValueError):
    pass


def element(value, kind, where):
    """Converts one JSON value to the Python value msgpack writes for kind."""
    if kind == "s":
        if not isinstance(value, str):
            raise DataError("%s: expected a string" % where)
        return value.encode("utf-8")
    if kind == "f":
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            raise DataError("%s: expected a number" % where)
        return float(value)
    if kind.startswith("["):
        if not isinstance(value, list):
            raise DataError("%s: expected a list" % where)
        inner = kind[1:-1]
        return [element(v, inner, "%s[%d]" % (where, i)) for i, v in enumerate(value)]
    if isinstance(value, bool) or not isinstance(value, int):
        raise DataError("%s: expected an integer" % where)
    lo, hi = RANGES[kind]
    if not lo <= value <= hi:
        raise DataError("%s: %d out of range for %s" % (where, value, kind))
    return value


def default(kind):
    return {"s": "", "f": 0.0}.get(kind, [] if kind.startswith("[") else 0)


def entry(schema, obj, where):
    """Builds the element list of an entry from a JSON object; missing fields
    take their defaults, unknown fields are refused (they are typing errors)."""
    if not isinstance(obj, dict):
        raise DataError("%s: expected an object" % where)
    names = {n for n, _ in schema}
    for k in obj:
        if k not in names:
            raise DataError("%s: unknown field %r" % (where, k))
    return [element(obj.get(n, default(t)), t, "%s.%s" % (where, n)) for n, t in schema]


# Password check. The client sends the lower-case hex MD5 of the password; the
# file keeps a salted PBKDF2 of that text, never the text itself.
PBKDF2_ROUNDS = 20000


def password_record(md5_hex, salt=None, rounds=PBKDF2_ROUNDS):
    salt = salt if salt is not None else os.urandom(16)
    digest = hashlib.pbkdf2_hmac("sha256", md5_hex.encode(), salt, rounds)
    return {"scheme": "pbkdf2-sha256", "rounds": rounds, "salt": salt.hex(),
            "hash": digest.hex()}


def password_record_for(password):
    return password_record(hashlib.md5(password.encode("utf-8")).hexdigest())


def check_password(record, md5_hex_bytes):
    try:
        rounds = int(record["rounds"])
        salt = bytes.fromhex(record["salt"])
        want = bytes.fromhex(record["hash"])
    except (KeyError, TypeError, ValueError):
        return False
    got = hashlib.pbkdf2_hmac("sha256", bytes(md5_hex_bytes), salt, rounds)
    return hmac.compare_digest(got, want)


def token_record(token):
    return hashlib.sha256(token.encode()).hexdigest()


def check_token(stored_hex, token_bytes):
    if not stored_hex:
        return False
    return hmac.compare_digest(hashlib.sha256(bytes(token_bytes)).hexdigest(), stored_hex)


class CloudData:
    """The server's state, loaded from JSON and changed by bind, unbind,
    settings and delete requests while the server runs."""

    def __init__(self, doc):
        if not isinstance(doc, dict):
            raise DataError("top level: expected an object")
        acc = doc.get("account")
        if not isinstance(acc, dict):
            raise DataError("account: expected an object")
        self.user = element(acc.get("user"), "s", "account.user")
        pw = acc.get("password")
        if not isinstance(pw, dict) or pw.get("scheme") != "pbkdf2-sha256":
            raise DataError("account.password: expected a pbkdf2-sha256 record")
        self.password = pw
        self.caller_id = element(acc.get("caller_id"), "s", "account.caller_id")
        self.local_id = element(acc.get("local_id", ""), "s", "account.local_id")
        if not self.caller_id:
            raise DataError("account.caller_id: must not be empty")
        self.session_sha256 = acc.get("session_sha256", "")
        self.login_extra = entry(LOGIN_EXTRA, acc.get("login", {}), "account.login")
        self.account_info = entry(ACCOUNT_INFO, acc.get("info", {}), "account.info")
        self.sms_phone = element(acc.get("sms_phone", ""), "s", "account.sms_phone")

        self.devices = {}          # cid bytes -> dict of typed parts
        self.device_order = []
        for i, d in enumerate(doc.get("devices", [])):
            where = "devices[%d]" % i
            if not isinstance(d, dict):
                raise DataError("%s: expected an object" % where)
            d = dict(d)
            extra = {k: d.pop(k) for k in ("camera", "sdcard", "status", "relay_mask",
                                           "videos", "doorbell_calls", "door_sensor")
                     if k in d}
            dev = {"entry": entry(DEVICE_ENTRY, d, where)}
            cid = dev["entry"][0]
            if not cid or cid in self.devices or cid == self.caller_id:
                raise DataError("%s: cid empty, repeated or equal to the caller id" % where)
            cam = dict(extra.get("camera", {}))
            cam["cid"] = cid.decode()
            dev["camera"] = entry(CAMERA_SETTINGS, cam, where + ".camera")
            dev["sdcard"] = entry(SDCARD, extra.get("sdcard", {}), where + ".sdcard")
            dev["status"] = entry(DEV_STATUS, extra.get("status", {}), where + ".status")
            dev["relay_mask"] = (element(extra["relay_mask"], "[u32]", where + ".relay_mask")
                                 if "relay_mask" in extra else None)
            dev["videos"] = [entry([("start", "i32"), ("length", "i32")], v,
                                   "%s.videos[%d]" % (where, j))
                             for j, v in enumerate(extra.get("videos", []))]
            dev["calls"] = [entry(CALLER_ENTRY, c, "%s.doorbell_calls[%d]" % (where, j))
                            for j, c in enumerate(extra.get("doorbell_calls", []))]
            dev["door_sensor"] = element(extra.get("door_sensor", 0), "i32",
                                         where + ".door_sensor")
            self.devices[cid] = dev
            self.device_order.append(cid)

        self.groups = []           # [typed group head, [cid bytes ...]]
        for i, g in enumerate(doc.get("groups", [])):
            where = "groups[%d]" % i
            if not isinstance(g, dict):
                raise DataError("%s: expected an object" % where)
            g = dict(g)
            cids = element(g.pop("cids", []), "[s]", where + ".cids")
            for c in cids:
                if c not in self.devices:
                    raise DataError("%s: unknown device %r" % (where, c.decode()))
            self.groups.append([entry(GROUP_ENTRY, g, where), cids])

        self.messages = [entry(MESSAGE_ENTRY, m, "messages[%d]" % i)
                         for i, m in enumerate(doc.get("messages", []))]
        self.system_messages = [entry(SYSTEM_MESSAGE_ENTRY, m, "system_messages[%d]" % i)
                                for i, m in enumerate(doc.get("system_messages", []))]
        self.system_cid = element(doc.get("system_cid", "system"), "s", "system_cid")

        settings = doc.get("settings", {})
        if not isinstance(settings, dict):
            raise DataError("settings: expected an object")
        self.keepalive_interval = element(settings.get("keepalive_interval", 30), "i32",
                                          "settings.keepalive_interval")
        self.settings = []
        for i, pair in enumerate(settings.get("values", [])):
            where = "settings.values[%d]" % i
            if not isinstance(pair, list) or not 1 <= len(pair) <= 2:
                raise DataError("%s: expected [name] or [name, value]" % where)
            self.settings.append([element(pair[0], "s", where)] +
                                 ([element(pair[1], "i32", where)] if len(pair) == 2 else []))

        relays = doc.get("relays", {})
        if not isinstance(relays, dict):
            raise DataError("relays: expected an object")
        self.relay_addresses = element(relays.get("addresses", []), "[s]", "relays.addresses")
        for a in self.relay_addresses:
            # Clients will send to these: keep them on this machine, or in the
            # test's own network namespaces.
            try:
                ip = ipaddress.ip_address(a.decode())
            except ValueError:
                continue
            if not ip.is_loopback and not (ip.version == 4 and peer_launcher.private_network()):
                raise DataError("relays.addresses: %s is not a loopback address" % ip)
        self.relay_ports = element(relays.get("ports", []), "[u16]", "relays.ports")

        self.version = entry(VERSION_ANSWER, doc.get("version_check", {}), "version_check")

    @classmethod
    def load(cls, path):
        with open(path, encoding="utf-8") as f:
            return cls(json.load(f))

    # The messages, with an index by device that a new list replaces: a
    # real cloud finds a device's messages without reading every account's.
    @property
    def messages(self):
        return self._messages

    @messages.setter
    def messages(self, listed):
        self._messages = listed
        self._messages_by_cid = None

    def messages_of(self, cid):
        """The messages of one device, in stored order."""
        if self._messages_by_cid is None:
            index = {}
            for m in self._messages:
                index.setdefault(m[1], []).append(m)
            self._messages_by_cid = index
        return self._messages_by_cid.get(cid, [])

    # Queries used by the server.
    def bound_cids(self):
        seen = {}
        for _, cids in self.groups:
            for c in cids:
                seen.setdefault(c, None)
        return list(seen)

    def is_bound(self, cid):
        return any(cid in cids for _, cids in self.groups)

    # The os codes of doorbells (the client's device type 4).
    DOORBELL_OS = (6, 14)

    def default_doorbell(self):
        """The cid a doorbell push names when none is given: the first bound
        device of a doorbell's os code, else the first device."""
        os_at = [name for name, _ in DEVICE_ENTRY].index("os")
        for cid in self.device_order:
            if self.is_bound(cid) and self.devices[cid]["entry"][os_at] in self.DOORBELL_OS:
                return cid
        return self.device_order[0] if self.device_order else b""

    def device_groups(self):
        return [head + [[copy.deepcopy(self.devices[c]["entry"]) for c in cids]]
                for head, cids in self.groups]

    def relay_mask(self, cid):
        mask = self.devices[cid]["relay_mask"]
        if mask is None:
            mask = [1] * (len(self.relay_addresses) * len(self.relay_ports))
        return list(mask)

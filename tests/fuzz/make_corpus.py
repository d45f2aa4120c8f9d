#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into corpus/<target>/.

Seeds are valid documents of each kind plus the known bad cases (impossible lengths,
wrong types, missing keys, gaps in arrays, frames of the wrong size). Re-run after changing
a seed; libFuzzer finds add their own files next to these.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


class Undefined:
    pass


class Int64(int):
    pass


def element(key, value):
    k = key.encode() + b"\0"
    if isinstance(value, bool):
        return b"\x08" + k + (b"\x01" if value else b"\x00")
    if isinstance(value, Int64):
        return b"\x12" + k + struct.pack("<q", value)
    if isinstance(value, int):
        return b"\x10" + k + struct.pack("<i", value)
    if isinstance(value, float):
        return b"\x01" + k + struct.pack("<d", value)
    if isinstance(value, str):
        s = value.encode() + b"\0"
        return b"\x02" + k + struct.pack("<i", len(s)) + s
    if isinstance(value, Undefined):
        return b"\x06" + k
    if isinstance(value, list):
        return b"\x04" + k + doc([(str(i), v) for i, v in enumerate(value)])
    if isinstance(value, dict):
        return b"\x03" + k + doc(list(value.items()))
    if isinstance(value, tuple):  # explicit (key, value) pairs, for gaps and odd orders
        return b"\x03" + k + doc(list(value))
    raise TypeError(value)


def doc(pairs):
    body = b"".join(element(k, v) for k, v in pairs)
    return struct.pack("<i", len(body) + 5) + body + b"\0"


def meta(**override):
    m = {"topic": "/a", "stamp": {"seconds": 5, "microseconds": 20}, "origin_id": 7, "id": 9,
         "path": [7, 9], "droppable": True}
    m.update(override)
    return {k: v for k, v in m.items() if v is not None}


def wire(m=None, msg=None):
    pairs = []
    if m is not None:
        pairs.append(("meta", m))
    pairs.append(("msg", Undefined() if msg is None else msg))
    return doc(pairs)


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def packet_seeds():
    return {
        "valid": wire(meta(), {"x": 1}),
        "no_payload": wire(meta()),
        "msg_before_meta": doc([("msg", {"x": 1}), ("meta", meta())]),
        "no_meta": doc([("msg", {"x": 1})]),
        "meta_wrong_type": doc([("meta", 3), ("msg", {"x": 1})]),
        "no_droppable": wire(meta(droppable=None)),
        "id_double": wire(meta(id=9.0)),
        "path_child_string": wire(meta(path=[7, "9"])),
        "path_gap": wire(meta(path=(("0", 1), ("2", 3)))),
        "max_origin": wire(meta(origin_id=-1)),
        "stamp_int64": wire(meta(stamp={"seconds": Int64(5), "microseconds": 20})),
        "empty": doc([]),
        "topic_nul": wire(meta(topic="a\0b")),
    }


def node_info_seeds():
    def record(**override):
        r = {"name": "gateway", "alive": True, "id": 3,
             "hosts": [{"name": "lo", "address": "127.0.0.1", "netmask": "255.0.0.0", "port": 8374}],
             "in_topics": ["/a", "/a"], "splats": [{"node_id": 3, "topic": "/s", "size": 4}],
             "out_topics": ["/b"]}
        r.update(override)
        return doc([(k, v) for k, v in r.items() if v is not None])
    host = {"name": "lo", "address": "127.0.0.1", "netmask": "255.0.0.0"}
    return {
        "valid": record(),
        "no_port": record(hosts=[host]),
        "port_string": record(hosts=[dict(host, port="8374")]),
        "id_int64": record(id=Int64(3)),
        "hosts_gap": record(hosts=(("0", host), ("1", host), ("3", host))),
        "no_hosts": record(hosts=None),
        "in_topic_int": record(in_topics=["/a", 5]),
        "splat_no_size": record(splats=[{"node_id": 1, "topic": "/s"}]),
        "alive_int": record(alive=1),
        "empty": doc([]),
    }


def stream_seeds(packets):
    a, b = packets["valid"], packets["no_payload"]
    return {
        # byte 0 picks the segment sizes
        "two_in_one": b"\x00" + a + b,
        "split_small": b"\x01" + a + b,
        "split_medium": b"\x07" + a + packets["max_origin"],
        "bad_meta_then_good": b"\x03" + packets["no_droppable"] + a,
        "empty_document": b"\x00" + doc([]) + a,
        "length_below_5": b"\x00" + struct.pack("<i", 4) + b"\0" * 8,
        "length_zero": b"\x02" + b"\0" * 12,
        "length_negative": b"\x00" + struct.pack("<i", -1) + a,
        "length_over_16MiB": b"\x00" + struct.pack("<i", 16 * 1024 * 1024 + 1) + a,
        "length_16MiB_partial": b"\x05" + struct.pack("<i", 16 * 1024 * 1024) + a,
        "no_terminator": b"\x00" + a[:-1] + b"\x01" + b,
        "truncated": b"\x01" + a[:-3],
        "element_overruns": b"\x00" + struct.pack("<i", 12) + b"\x02x\0" + struct.pack("<i", 100) + b"\0",
    }


def torbank_seeds():
    settings, digital, motor, pid, servo = b"\x00", b"\x01", b"\x02", b"\x03", b"\x04"
    gains = [("p", 1), ("i", 2), ("d", 3), ("pd", 4), ("id", 5), ("dd", 6)]
    return {
        "settings": settings + doc([("update_delay", 0), ("low_voltage_threshold", 6.5)]),
        "settings_int_threshold": settings + doc([("update_delay", 0), ("low_voltage_threshold", 6)]),
        "settings_out_of_range": settings + doc([("update_delay", 2147483647),
                                                 ("low_voltage_threshold", float("inf"))]),
        "digital": digital + doc([("port", 3), ("output", True), ("value", True)]),
        "digital_port_256": digital + doc([("port", 256), ("value", True)]),
        "digital_value_int": digital + doc([("port", 1), ("value", 1)]),
        "motor_power": motor + doc([("port", 2), ("power", 50)]),
        "motor_power_300": motor + doc([("port", 2), ("power", 300)]),
        "motor_power_negative": motor + doc([("port", 0), ("power", -1)]),
        "motor_all": motor + doc([("port", 1), ("mode", 1), ("direction", 2), ("reset_position", True),
                                  ("position_goal", -100000), ("velocity_goal", 32767),
                                  ("power", 100), ("stop", False)]),
        "motor_velocity_wide": motor + doc([("port", 0), ("power", 50), ("velocity_goal", 40000)]),
        "motor_position_wide": motor + doc([("port", 0), ("position_goal", 2147483647)]),
        "motor_mode_double": motor + doc([("port", 0), ("mode", 1.0)]),
        "motor_mode_wide": motor + doc([("port", 0), ("mode", 255)]),
        "motor_port_int64": motor + doc([("port", Int64(0)), ("power", 10)]),
        "motor_no_port": motor + doc([("power", 10)]),
        "pid": pid + doc([("port", 1)] + gains),
        "pid_no_dd": pid + doc([("port", 1)] + gains[:-1]),
        "pid_port_4": pid + doc([("port", 4)] + gains),
        "pid_gain_wide": pid + doc([("port", 1), ("p", 70000)] + gains[1:]),
        "servo_clamp": servo + doc([("port", 1), ("position", 5000), ("enabled", True)]),
        "servo_port_4": servo + doc([("port", 4), ("position", 100)]),
        "servo_negative": servo + doc([("port", 0), ("position", -1)]),
        "empty": motor + doc([]),
    }


def sim_frame_seeds():
    def frame(revision, size, writes):
        f = bytearray(size)
        f[0], f[1], f[2], f[3] = 0x4A, revision, 1, len(writes)
        for i, (address, value) in enumerate(writes):
            f[4 + 2 * i], f[5 + 2 * i] = address, value
        f[-1] = 0x53
        return bytes(f)
    full3 = [(a, 0xFF) for a in range(40)]
    return {
        "rev3_read": frame(3, 88, []),
        "rev2_read": frame(2, 86, []),
        "rev3_motor_pwm": frame(3, 88, [(76, 0), (77, 200)]),
        "rev3_many_writes": frame(3, 88, full3),
        "rev3_too_many_writes": frame(3, 88, []).replace(b"\x4a\x03\x01\x00", b"\x4a\x03\x01\xff", 1),
        "rev2_as_rev3_size": frame(2, 88, []),
        "no_end": frame(3, 88, [])[:-1] + b"\x00",
        "no_start": b"\x00" + frame(3, 88, [])[1:],
        "short": b"\x4a\x03",
        "empty": b"",
        "unknown_revision": frame(9, 88, []),
    }


def main():
    packets = packet_seeds()
    for name, data in packets.items():
        write("packet", name, data)
    for name, data in node_info_seeds().items():
        write("node_info", name, data)
    for name, data in stream_seeds(packets).items():
        write("stream_reader", name, data)
    for name, data in torbank_seeds().items():
        write("torbank_commands", name, data)
    for name, data in sim_frame_seeds().items():
        write("sim_frame", name, data)


if __name__ == "__main__":
    main()

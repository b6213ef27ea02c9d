#!/usr/bin/env python3
"""Writes the small seed corpus of every fuzz target to fuzz/corpus/<target>/.

The seeds are well-formed examples of each input (and a few near misses), so
that the fuzzers start from the real formats. Run again after a format
change; inputs the fuzzers found are kept beside the seeds under other names.
"""
import os
import struct
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
DECL = b'<?xml version="1.0" encoding="utf-8"?>\n'


def le(value, width):
    return (value & ((1 << (8 * width)) - 1)).to_bytes(width, "little")


def msg(mtype, body=b""):
    """A message of the targets that read [type 1][length 2][body]."""
    return bytes([mtype]) + le(len(body), 2) + body


def frame(mtype, body=b"", marker=1, length=None):
    """A real frame: marker 2, total length 2, type 1, body."""
    return le(marker, 2) + le(5 + len(body) if length is None else length, 2) + bytes([mtype]) + body


def write(target, name, data):
    folder = os.path.join(ROOT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


def frame_reader():
    two = frame(4, b"\x01\x02\x03\x04\x05") + frame(2) + frame(12, b"x" * 300)
    write("frame_reader", "frames", b"\x00" + two)
    write("frame_reader", "frames-chunked", b"\x07" + two)
    write("frame_reader", "bad-marker", b"\x03" + frame(1, b"abc") + frame(1, b"", marker=2) + frame(1))
    write("frame_reader", "short-length", b"\x05" + frame(1, length=4))
    write("frame_reader", "cut-body", b"\x09" + frame(24, b"y" * 100)[:60])
    write("frame_reader", "largest", b"\x01" + frame(24, b"z" * 65530))


def item_name():
    names = {
        "plain": b"a.txt",
        "nested": b"dir\\sub\\b.bin",
        "slashes": b"dir/sub/b.bin",
        "utf8": b"d\xc3\xbc\\a&b.txt",
        "dotdot": b"..\\evil",
        "inner-dotdot": b"a\\..\\..\\b",
        "absolute": b"/etc/passwd",
        "backslash-absolute": b"\\server\\share",
        "dot": b".\\a",
        "empty-component": b"a\\\\b",
        "control": b"a\x01b",
        "nul": b"a\x00b",
        "bad-utf8": b"\xff\xfe",
        "overlong": b"\xc0\xaf",
        "long-component": b"x" * 300,
        "drive": b"C:\\Windows",
    }
    for name, data in names.items():
        write("item_name", name, data)


def session_configuration():
    write("session_configuration", "written", DECL + b"<client>123</client>")
    write("session_configuration", "negative", b"<client>-42</client>")
    write("session_configuration", "crlf", DECL.rstrip(b"\n") + b"\r\n<client>77</client>\r\n")
    write("session_configuration", "largest", DECL + b"<client>9223372036854775807</client>")
    write("session_configuration", "overflow", DECL + b"<client>9223372036854775808</client>")
    write("session_configuration", "comment", b"<!-- note --><client>6</client><other>x</other>")
    write("session_configuration", "not-a-number", b"<client>12x</client>")
    write("session_configuration", "unclosed", b"<client>1")


def share_store():
    def item(index, target, local, time=133000000000000000, size=5, directory=False):
        return (b"<item><index>%d</index><target>%s</target><local_file>%s</local_file><time_stamp>%d</time_stamp>"
                b"<file_size>%d</file_size><is_directory>%s</is_directory></item>"
                % (index, target, local, time, size, b"true" if directory else b"false"))

    two = (DECL + b"<shares><share><identificator>BAE-BAG-BAF</identificator></share>"
           b"<share><identificator>BAH-BAG-BAF</identificator><items>"
           + item(0, b"photos \xc3\xbc", b"/tmp/photos", directory=True, size=0)
           + item(1, b"photos \xc3\xbc\\a&amp;b &lt;c&gt;.txt", b"/tmp/photos/a&amp;b.txt")
           + item(3, b"gap", b"/tmp/gap") + b"</items></share></shares>")
    write("share_store", "written", two)
    write("share_store", "bad-identificator", DECL + b"<shares><share><identificator>!!!</identificator></share></shares>")
    write("share_store", "bad-item", DECL + b"<shares><share><identificator>BAE-BAG-BAF</identificator><items>"
          + item(0, b"keep", b"/k") + b"<item><index>1</index><file_size>3x</file_size></item></items></share></shares>")
    write("share_store", "unclosed", b"<shares><share>")


def download_store():
    def item(index, name, loaded, fullsize, hasloaded, faulted, time, directory):
        b = lambda v: b"true" if v else b"false"
        return (b"<item><index>%d</index><name>%s</name><loaded>%d</loaded><fullsize>%d</fullsize><hasloaded>%s"
                b"</hasloaded><loadfaulted>%s</loadfaulted><timestamp>%d</timestamp><paused>false</paused>"
                b"<directory>%s</directory></item>"
                % (index, name, loaded, fullsize, b(hasloaded), b(faulted), time, b(directory)))

    def load(share, path, amount=None, items=b"", created=False, paused=False):
        out = (b"<load><share>%s</share><path>%s</path><hasloaded>false</hasloaded><paused>%s</paused>"
               b"<directory_created>%s</directory_created>"
               % (share, path, b"true" if paused else b"false", b"true" if created else b"false"))
        if amount is not None:
            out += b"<amount>%d</amount>" % amount
            if items:
                out += b"<items>" + items + b"</items>"
        return out + b"</load>"

    t = 132000000000000000
    written = (DECL + b"<loads>" + load(b"BAE-BAG-BAF", b"/waiting &amp; &lt;list&gt;", paused=True)
               + load(b"BAH-BAG-BAF", b"/empty", amount=0)
               + load(b"BAK-BAG-BAF", b"/target", amount=3, created=True,
                      items=item(0, b"d\xc3\xbc", 0, 0, True, False, t, True)
                      + item(1, b"d\xc3\xbc\\a&amp;b.txt", 5, 10, False, False, t + 1, False)
                      + b"<item><index>2</index><name/><loaded>0</loaded><fullsize>0</fullsize><hasloaded>false"
                        b"</hasloaded><loadfaulted>false</loadfaulted><timestamp>0</timestamp><paused>false</paused>"
                        b"<directory>false</directory></item>")
               + b"</loads>")
    write("download_store", "written", written)
    write("download_store", "hostile-names", DECL + b"<loads>" + load(b"BAE-BAG-BAF", b"/t", amount=2, created=True,
          items=item(0, b"..\\..\\evil", 3, 9, False, False, t, False) + item(1, b"/etc/x", 0, -1, False, True, 1, False))
          + b"</loads>")
    write("download_store", "missing-value", DECL + b"<loads><load><share>BAE-BAG-BAF</share><path>/p</path></load></loads>")
    write("download_store", "loaded-beyond-size", DECL + b"<loads>" + load(b"BAE-BAG-BAF", b"/t", amount=1,
          items=item(0, b"a", 50, 10, False, False, t, False)) + b"</loads>")


SERVED = bytes([1, 2, 3, 4, 5])
WANTED = bytes([9, 8, 7, 6, 5])
TAG = bytes(range(10, 18))


def info(index, size, name, directory=False, time=132000000000000000):
    return le(index, 4) + le(time, 8) + le(size, 8) + bytes([1 if directory else 0]) + name


def data_request(index, offset, count):
    return le(index, 4) + le(offset, 8) + le(count, 2)


def data_answer(index, offset, data):
    return le(index, 4) + le(offset, 8) + le(len(data), 2) + data


def session_socket():
    s = "session_socket"
    write(s, "identity", msg(1, le(987654321, 8)) + msg(2) + msg(1, b"short"))
    write(s, "registered", msg(4, b"BAE01") + msg(4, b"four"))
    write(s, "peer-wanted", msg(10, TAG + SERVED + b"1024 127.0.0.1 10.0.0.7"))
    write(s, "peer-found", msg(12, WANTED + b"2000 192.168.1.1 0.0.0.0 224.0.0.1 255.255.255.255 1.2.3.4 1.2.3.4 x"))
    write(s, "relayed", msg(19, TAG + SERVED) + msg(21, TAG + SERVED + le(0, 4)) + msg(23, TAG + SERVED +
          data_request(0, 0, 64000)) + msg(20, WANTED + le(3, 4)) + msg(22, WANTED + info(0, 11, b"a.txt"))
          + msg(24, WANTED + data_answer(0, 0, b"hello")) + msg(25, WANTED + data_request(0, 5, 6))
          + msg(26, WANTED) + msg(7) + msg(200, b"?"))


def transfer_socket():
    s = "transfer_socket"
    requests = (msg(19) + msg(21, le(0, 4)) + msg(21, le(1, 4)) + msg(21, le(2, 4)) + msg(21, le(3, 4))
                + msg(21, le(99, 4)) + msg(23, data_request(0, 0, 11)) + msg(23, data_request(2, 0, 64000))
                + msg(23, data_request(2, 64000, 64000)) + msg(23, data_request(3, 0, 10))
                + msg(23, data_request(0, 0, 65000)) + msg(23, data_request(9, 0, 1)))
    write(s, "accepted-handshake", b"\x00" + msg(15) + msg(16, WANTED + SERVED) + msg(18, SERVED) + requests)
    write(s, "accepted-unknown-share", b"\x00" + msg(16, WANTED) + msg(18, WANTED) + msg(19))
    write(s, "accepted-bad-select", b"\x00" + msg(18, b"abc") + msg(19))
    write(s, "serving-selected", b"\x01" + requests + msg(20, le(1, 4)))
    big = bytes((i * 7) & 0xFF for i in range(70000))
    answers = (msg(20, le(4, 4)) + msg(22, info(0, 11, b"a.txt")) + msg(22, info(1, 0, b"dir", directory=True))
               + msg(22, info(2, 70000, b"dir\\big.bin")) + msg(22, info(3, 4, b"..\\..\\evil"))
               + msg(24, data_answer(0, 0, b"hello, peer")) + msg(24, data_answer(2, 0, big[:64000]))
               + msg(24, data_answer(2, 64000, big[64000:])) + msg(25, data_request(3, 0, 4)))
    write(s, "downloading-offered", b"\x02" + msg(17, WANTED) + answers)
    write(s, "downloading-offer-unknown", b"\x02" + msg(17, SERVED) + msg(20, le(1, 4)))
    write(s, "downloading-selected", b"\x03" + answers)
    write(s, "downloading-hostile", b"\x03" + msg(20, le(5, 4)) + msg(22, info(0, 3, b"/etc/evil"))
          + msg(22, info(1, 3, b"a\\..\\..\\evil")) + msg(22, info(2, 3, b"ok\\x"))
          + msg(22, info(3, 3, b"ok", directory=True)) + msg(22, info(4, 3, b"OK\\x"))
          + msg(24, data_answer(2, 0, b"abc")) + msg(24, data_answer(2, 1, b"zz"))
          + msg(24, data_answer(4, 100, b"abc")) + msg(20, le(1000001, 4)))


def broker():
    def m(control, mtype, body=b""):
        return bytes([control, mtype]) + le(len(body), 2) + body

    SHARE, TAGGED, ID = 16, 8, 4
    flow = (m(0, 0) + m(0, 3) + m(1, 0) + m(1 | SHARE, 9, SERVED + b"1024 127.0.0.1")
            + m(0 | TAGGED | SHARE, 11, TAG + SERVED + b"2000 127.0.0.1")
            + m(1 | SHARE, 19, SERVED) + m(0 | TAGGED | SHARE, 20, TAG + SERVED + le(2, 4))
            + m(1 | SHARE, 23, SERVED + data_request(0, 0, 100)) + m(0 | TAGGED | SHARE, 24, TAG + SERVED + data_answer(0, 0, b"x" * 100))
            + m(2 | ID, 6, le(0, 8)) + m(2 | SHARE, 9, SERVED + b"1 1.1.1.1") + m(2 | TAGGED | SHARE, 11, TAG + SERVED))
    write("broker", "flow", flow)
    write("broker", "unknown-and-forged", m(0, 6, le(5, 8)) + m(0, 3) + m(1, 9, b"12345") + m(2, 11, TAG + SERVED)
          + m(0, 0, b"x") + m(1, 200) + m(2, 24, b"short"))
    write("broker", "relayed-without-owner", m(0, 0) + m(1, 21, SERVED + le(0, 4)) + m(1, 26, TAG + SERVED))


if __name__ == "__main__":
    for make in (frame_reader, item_name, session_configuration, share_store, download_store, session_socket,
                 transfer_socket, broker):
        make()
    sys.stdout.write("seeds written under %s\n" % ROOT)

#!/usr/bin/python3
"""Writes the seed corpus of the fuzz targets (fuzzing/corpus/<target>/) from known frames and replies.

Run it again after changing an input layout; the files it writes are kept in the repository.
"""
import pathlib

corpus = pathlib.Path(__file__).resolve().parent / "corpus"


def crc(data: bytes) -> bytes:
    r = 0xFFFF
    for b in data:
        r ^= b
        for _ in range(8):
            r = (r >> 1) ^ 0xA001 if r & 1 else r >> 1
    return bytes([r & 0xFF, r >> 8])


def hexbytes(text: str) -> bytes:
    return bytes.fromhex(text.replace(" ", ""))


def write(target: str, name: str, data: bytes) -> None:
    folder = corpus / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data)


# Request frames of the tool, and CRC check inputs.
frames = {
    "read-station1-start0-ten": "01 03 00 00 00 0A C5 CD",
    "read-station2-start0-ten": "02 03 00 00 00 0A C5 FE",
    "read-station1-start8-ten": "01 03 00 08 00 0A 44 0F",
    "read-one-register": "01 03 00 00 00 01 84 0A",
    "address-read": "FA 03 00 00 00 01 91 81",
    "address-change-1-to-2": "01 06 0B 00 00 02 0A 2F",
    "parameter-write-station2-row1-1000": "02 06 0A 02 03 E8 2B 5F",
    "parameter-write-negative-calibration": "02 06 0A 00 FF 69 0B FF",
    "device-info-station1": "01 26 00 00 00 05 C8 0E",
    "all-zero-payload": "00 00 00 00 00 00 00 1B",
}
for name, text in frames.items():
    write("frames", name, hexbytes(text))
write("frames", "check-digits", b"123456789")

# Replies: ReplyKind, flags (bit 0 gives each reply a right CRC where its whole frame ends), the six
# payload bytes of the request that was sent, start text, then events as length + bytes.
ten_registers = hexbytes("01 03 14 09 29 16 26 00 00 FF 69 00 00 23 28 00 00 23 28 00 00 25 80 25 15")

read_ten = hexbytes("01 03 00 00 00 0A")
write_station2 = hexbytes("02 06 0A 04 23 28")
address_read = hexbytes("FA 03 00 00 00 01")
change_1_to_7 = hexbytes("01 06 0B 00 00 07")
info_station1 = hexbytes("01 26 00 00 00 05")


def reply_seed(kind: int, request: bytes, start: bytes, *events: bytes, fix_crc: bool = False) -> bytes:
    data = bytes([kind & 0xFF, 1 if fix_crc else 0]) + request + bytes([len(start)]) + start
    for event in events:
        data += bytes([len(event)]) + event
    return data


def with_crc(text: str) -> bytes:
    payload = hexbytes(text)
    return payload + crc(payload)


replies = {
    "registers-ten-start0": reply_seed(1, read_ten, b"0", ten_registers),
    "registers-ten-start2": reply_seed(1, read_ten, b"2", ten_registers),
    "registers-ten-start3": reply_seed(1, read_ten, b"3", ten_registers),
    "registers-ten-start300": reply_seed(1, read_ten, b"300", ten_registers),
    "registers-ten-start-letters": reply_seed(1, read_ten, b"abc", ten_registers),
    "registers-one": reply_seed(1, read_ten, b"0", hexbytes("01 03 02 09 29 7F CA")),
    "registers-count-four-one-present": reply_seed(1, read_ten, b"0", hexbytes("01 03 04 09 29")),
    "registers-edges": reply_seed(1, read_ten, b"0",
                                  with_crc("01 03 14 4E 20 4E 21 80 00 80 01 FF FE FF FF 00 01 F8 30 FF 9C FF FE"),
                                  fix_crc=True),
    "registers-byte-count-three": reply_seed(1, read_ten, b"0", with_crc("01 03 03 09 29 00")),
    "registers-split": reply_seed(1, read_ten, b"0", ten_registers[:12], ten_registers[12:]),
    "registers-twice": reply_seed(1, read_ten, b"1", ten_registers, hexbytes("01 03 02 09 29 7F CA")),
    "registers-noise-before": reply_seed(1, read_ten, b"0", hexbytes("F3 22") + ten_registers),
    "station-address-read": reply_seed(6, address_read, b"0", with_crc("02 03 02 00 02")),
    "station-address-read-short": reply_seed(6, address_read, b"0", hexbytes("05 03 02 00 05 89")),
    "station-address-read-noise": reply_seed(6, address_read, b"0", hexbytes("AA 01 03 02 00 01")),
    "station-address-read-own-echo": reply_seed(6, address_read, b"0", hexbytes("FA 03 00 00 00 01 91 81")),
    "station-parameter-echo": reply_seed(6, write_station2, b"0", hexbytes("02 06 0A 04 23 28 D2 CE")),
    "station-parameter-echo-noise": reply_seed(6, hexbytes("01 06 0A 00 00 64"), b"0",
                                               hexbytes("F3 22 84 A0 01 06 0A 00 00 64 8B F9")),
    "station-parameter-exception": reply_seed(6, write_station2, b"0", with_crc("02 86 02") + b"\x00"),
    "station-zero": reply_seed(6, address_read, b"0", with_crc("00 03 02 00 01")),
    "address-change-answer": reply_seed(5, change_1_to_7, b"0", with_crc("01 06 0B 07 00 07")),
    "address-change-short": reply_seed(5, change_1_to_7, b"0", hexbytes("01 06 0B 07 00 07")),
    "address-change-exception": reply_seed(5, change_1_to_7, b"0", hexbytes("01 83 02 C0 F1 00")),
    "device-info-letters": reply_seed(7, info_station1, b"0", with_crc("01 26 0B 41 42 43 44 45 46 47 48 49 4A 4B")),
    "device-info-long": reply_seed(7, info_station1, b"0", with_crc("01 26 0B 00 1F 7F 80 FF 20 7E 30 39 41 5A 00 00")),
    "device-info-noise": reply_seed(7, info_station1, b"0",
                                    hexbytes("F3 22") + with_crc("01 26 0B 48 54 34 37 33 30 4B 2D 56 32 31")),
    "device-info-short": reply_seed(7, info_station1, b"0", hexbytes("01 26 0B 41 42 43")),
    "no-request-yet": reply_seed(0, bytes(6), b"0", ten_registers),
    "kind-never-set": reply_seed(2, read_ten, b"0", ten_registers),
    "empty-event": reply_seed(1, read_ten, b"0", b""),
}
for name, data in replies.items():
    write("reply_dispatch", name, data)

# Texts a technician may type into a number box.
texts = [
    "1", "3", "0", "10", "10.9", "0.5", "-3", "11", "2.5", "3.5", "2.7", "300", "-0.5", "1.5", "-1.5", "-20",
    "0.125", "0.375", "-0.125", "9600", "9600.0", "38400", "1200", "10.01", "-10.01", "60000.6", "50", "49.9",
    "100", "655.355", "-655.365", "-0.005", "1e400", "1e-400", "-0", "+5", "0x10", " 12 ", "\t7\t", ".5", "5.",
    "1e", "1e+", "+", "-", ".", "", " ", "abc", "nan", "inf", "-Infinity", "1,5", "1 000", "\uff11\uff12",
    "1.7976931348623157e308", "1.7976931348623159e308", "3.4028235e38", "3.4028236e38", "4.9e-324",
    "2.2250738585072014e-308", "0.1e1", "00012", "1E2", "1e-5",
]
for i, text in enumerate(texts):
    write("number_text", f"text-{i:02d}", text.encode("utf-8"))
write("number_text", "long-digits", b"1" + b"0" * 9999)
write("number_text", "long-fraction", b"0." + b"0" * 9997 + b"1")
write("number_text", "long-letters", b"a" * 10000)

# Box texts, in the order station, function, start, count, value, present, new address, period, stations.
boxes = [
    ["1", "3", "0", "10", "0", "1", "1", "1000", "1-8"],
    ["2", "3", "0", "10", "1.5", "1", "5", "50", "5,7,20-30"],
    ["1", "3", "2", "1", "-1.5", "2.7", "250.9", "60000.6", " 9, 2 - 3 ,250"],
    ["300", "3.5", "8", "10.9", "-20", "251", "251", "49.9", "240-251"],
    ["2.7", "2.5", "300", "0.5", "9600", "0", "0.5", "60001", "5-3"],
    ["abc", "abc", "abc", "abc", "abc", "abc", "abc", "abc", "abc"],
    ["1", "3", "0", "11", "0.125", "-1", "-1", "1e400", "1-5,3"],
    ["1", "3", "0", "-3", "-0.125", "255", "250", "100", "1,,2"],
    ["1", "3", "0", "", "655.355", "256", "1", "", ""],
    ["0", "3", "1", "10", "-0.004", "1", "2", "50.5", "0"],
    ["255.5", "255.5", "255", "10", "38400", "1", "2", "60000", "1-250"],
]
for i, row in enumerate(boxes):
    write("box_checks", f"boxes-{i:02d}", "\n".join(row).encode("utf-8"))

# The Modbus TCP reader: transaction id, unit id and segment size, then the gateway's stream.
mbap_streams = {
    "answer": "0001 01 00" + "0001 0000 0005 01 03 02 0929",
    "answer-split": "0001 01 02" + "0001 0000 0005 01 03 02 0929",
    "exception": "0009 05 00" + "0009 0000 0003 05 83 0B",
    "other-transaction": "0001 01 00" + "0002 0000 0005 01 03 02 0929",
    "other-unit": "0001 01 00" + "0001 0000 0005 02 03 02 0929",
    "late-then-answer": "0002 01 07" + "0001 0000 0005 01 03 02 0000" + "0002 0000 0005 01 03 02 0929",
    "length-0": "0001 01 00" + "0001 0000 0000 01 03 02 0929",
    "length-65535": "0001 01 00" + "0001 0000 FFFF 01 03 02 0929",
    "registers": "0001 01 3F" + "0001 0000 0017 01 03 14" + "0929 1626 0000 0000 0000 2328 0000 2328 0000 2580",
    "request": "0001 01 00" + "01 03 0000 000A C5CD",
}
for name, text in mbap_streams.items():
    write("mbap", name, hexbytes(text))

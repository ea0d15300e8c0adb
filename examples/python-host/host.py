#!/usr/bin/env python3
"""A lanternview host with Python's standard library only, written from docs/host-protocol.md.

Starts lanternview, loads a page, saves one picture of it (PNG, or BMP as it came), clicks into
the page and reads the console message the click causes, then quits. With --transport shm the
frames come in shared memory over an inherited socket pair instead of as BMP on the draw link.

Exit codes: 0 everything worked, 1 a step failed (stderr says which), 2 lanternview could not be
started or ended early.
"""
import argparse
import fcntl
import mmap
import os
import socket
import struct
import subprocess
import sys
import threading
import time
import urllib.parse
import zlib

# The page's colours tell its frames from the blank page; a red corner above a blue ground also
# shows that rows and colour channels were read the right way round.
BACKGROUND, CORNER = (0x1D, 0x4E, 0xD8), (0xE1, 0x1D, 0x48)
CLICK_AT = (40, 30)
PAGE = """<!DOCTYPE html>
<body style="margin:0;background:#1d4ed8">
<div style="width:20px;height:20px;background:#e11d48"></div>
<h1 style="margin:40px;color:white;font:32px sans-serif">lanternview</h1>
<script>
addEventListener('click', e => console.log('clicked ' + e.clientX + ',' + e.clientY));
addEventListener('load', () => console.log('ready'));
</script>
</body>"""


class HostError(Exception):
    pass


class LanternviewEnded(HostError):
    pass


# --- messages: a signed 32-bit big-endian length, then the payload ---------------------------

def read_exactly(sock, count):
    data = bytearray()
    while len(data) < count:
        chunk = sock.recv(min(count - len(data), 1 << 20))
        if not chunk:
            return None  # the peer closed
        data += chunk
    return bytes(data)


def read_message(sock):
    head = read_exactly(sock, 4)
    if head is None:
        return None
    (length,) = struct.unpack(">i", head)
    if length < 0:
        raise HostError("negative length on a link from lanternview")
    return read_exactly(sock, length) if length else b""


def write_message(sock, payload):
    sock.sendall(struct.pack(">i", len(payload)) + payload)


# --- frames: 24-bit bottom-up BMP, rows padded to 4 bytes ------------------------------------

class Frame:
    def __init__(self, bmp):
        if len(bmp) < 54 or bmp[:2] != b"BM":
            raise HostError("a frame that is not a BMP")
        self.width, self.height = struct.unpack_from("<ii", bmp, 18)
        (bits,) = struct.unpack_from("<H", bmp, 28)
        if self.width <= 0 or self.height <= 0 or bits != 24:
            raise HostError("a frame of an unexpected layout")
        self.row_size = (self.width * 3 + 3) // 4 * 4
        self.bmp = bmp

    def pixel(self, x, y):
        """(R, G, B) of the pixel at (x, y) from the top-left corner."""
        at = 54 + (self.height - 1 - y) * self.row_size + 3 * x
        b, g, r = self.bmp[at:at + 3]
        return (r, g, b)

    def png(self):
        rows = bytearray()
        for y in range(self.height):
            start = 54 + (self.height - 1 - y) * self.row_size
            bgr = self.bmp[start:start + 3 * self.width]
            rgb = bytearray(len(bgr))
            rgb[0::3], rgb[1::3], rgb[2::3] = bgr[2::3], bgr[1::3], bgr[0::3]
            rows += b"\x00" + rgb  # filter type 0 on every row

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)  # 8-bit RGB
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows)))
                + chunk(b"IEND", b""))


class SharedFrame:
    """A frame copied out of a shared buffer: rows top row first, 4 bytes a pixel (blue, green,
    red, unused), `stride` bytes apart."""

    def __init__(self, width, height, stride, pixels):
        self.width, self.height, self.stride, self.pixels = width, height, stride, pixels

    def pixel(self, x, y):
        at = y * self.stride + 4 * x
        b, g, r = self.pixels[at:at + 3]
        return (r, g, b)

    def bmp(self):
        """The draw link's BMP of the same picture."""
        row_size = (self.width * 3 + 3) // 4 * 4
        rows = bytearray()
        for y in reversed(range(self.height)):  # BMP rows go bottom row first
            start = y * self.stride
            row = bytearray(self.pixels[start:start + 4 * self.width])
            del row[3::4]
            rows += row + bytes(row_size - 3 * self.width)
        header = struct.pack("<2sIHHIIiiHHIIiiII", b"BM", 54 + len(rows), 0, 0, 54, 40, self.width, self.height,
                             1, 24, 0, len(rows), 0, 0, 0, 0)
        return header + bytes(rows)

    def png(self):
        return Frame(self.bmp()).png()


# --- the frame socket: RING, FRAM and DONE, little-endian after a 4-byte tag -----------------

class FrameSocket:
    """Reads the host's end of the socket pair; hands each frame on as a SharedFrame."""

    def __init__(self, sock, on_frame, on_end):
        self.sock, self.on_frame, self.on_end = sock, on_frame, on_end
        self.ring = None  # (generation, count, width, height, stride, size, [mmap, ...])
        threading.Thread(target=self.read_loop, daemon=True).start()

    def read_loop(self):
        error = None
        try:
            while True:
                # 16 rectangles make the longest message (280 bytes); 16 buffers the most descriptors.
                message, fds, flags, _ = socket.recv_fds(self.sock, 512, 17)
                try:
                    if not message and not fds:
                        break  # end-of-file: lanternview sends BMP frames on the draw link from now on
                    if flags & (socket.MSG_TRUNC | socket.MSG_CTRUNC):
                        raise HostError("a message longer than any the frame socket carries")
                    if message[:4] == b"RING" and len(message) == 32:
                        self.take_ring(struct.unpack_from("<IIIIIQ", message, 4), fds)
                    elif message[:4] == b"FRAM" and len(message) >= 24 and not fds:
                        self.take_frame(message)
                    else:
                        raise HostError(f"a malformed message on the frame socket: {message[:4]!r}, {len(message)} bytes")
                finally:
                    for fd in fds:
                        os.close(fd)
        except (OSError, HostError, ValueError) as e:
            error = str(e)
        self.ring = None
        self.sock.close()  # lanternview sees end-of-file: no more frames this way
        self.on_end(error)

    def take_ring(self, fields, fds):
        generation, count, width, height, stride, size = fields
        expected = self.ring[0] + 1 if self.ring else 1
        empty = width == 0 or height == 0
        if (generation != expected or len(fds) != count or (count != 0) == empty or count > 16
                or (not empty and (stride < 4 * width or size < stride * height))):
            raise HostError("a RING that breaks the rules")
        buffers = []
        for fd in fds:
            # A buffer that could shrink under the mapping would make reading it fault.
            if os.fstat(fd).st_size != size or not fcntl.fcntl(fd, fcntl.F_GET_SEALS) & fcntl.F_SEAL_SHRINK:
                raise HostError("a ring buffer of the wrong size, or unsealed")
            buffers.append(mmap.mmap(fd, size, mmap.MAP_SHARED, mmap.PROT_READ))
        self.ring = (generation, count, width, height, stride, size, buffers)  # the old ring is dropped

    def take_frame(self, message):
        generation, index, width, height, rects = struct.unpack_from("<IIIII", message, 4)
        if (not self.ring or rects > 16 or len(message) != 24 + 16 * rects or generation != self.ring[0]
                or (width, height) != self.ring[2:4]):
            raise HostError("a FRAM that breaks the rules")
        if self.ring[1] == 0:
            return  # an empty view: nothing to show, no buffer to return
        if index >= self.ring[1]:
            raise HostError("a FRAM naming no buffer of the ring")
        stride = self.ring[4]
        # This host copies the picture out and returns the buffer at once; one that draws straight
        # from the buffer sends DONE once it has finished with it instead.
        pixels = bytes(self.ring[6][index][:stride * height])
        self.sock.send(b"DONE" + struct.pack("<II", generation, index))
        self.on_frame(SharedFrame(width, height, stride, pixels))


# --- the host: one listener, connections told apart by their first message ----------------

class Host:
    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.changed = threading.Condition()
        self.frame = None  # the latest picture (an empty frame has none)
        self.command_link = None
        self.console = []  # texts in order of arrival
        self.exit_code = None  # lanternview's, once it has ended
        self.draw_error = None
        self.frame_socket_open = False
        self.destroy_sent = False  # the frame socket's end is then lanternview's, not a fallback
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def receive_shared_frames(self, sock):
        self.frame_socket_open = True
        FrameSocket(sock, self.take_frame, self.frame_socket_ended)

    def take_frame(self, frame):
        with self.changed:
            self.frame = frame
            self.changed.notify_all()

    def frame_socket_ended(self, error):
        with self.changed:
            self.frame_socket_open = False
            if error:
                self.draw_error = error
            elif not self.destroy_sent:
                print("the frame socket closed: any further frames come as BMP on the draw link")
            self.changed.notify_all()

    def accept_loop(self):
        while True:
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return  # the listener was closed
            threading.Thread(target=self.serve, args=(sock,), daemon=True).start()

    def serve(self, sock):
        try:
            first = read_message(sock)
            if first == b"DRAW":
                self.serve_draw(sock)
            elif first == b"ACTN":
                with self.changed:
                    self.command_link = sock
                    self.changed.notify_all()
                return  # lanternview only reads this one
            elif first is not None and first.startswith(b"CMSG"):
                text = first[4:].decode("utf-8", "replace")
                print(f"console: {text}")
                with self.changed:
                    self.console.append(text)
                    self.changed.notify_all()
            sock.close()
        except (OSError, HostError) as e:
            with self.changed:
                self.draw_error = str(e)
                self.changed.notify_all()

    def serve_draw(self, sock):
        while True:
            payload = read_message(sock)
            if payload is None:
                return
            if payload:
                frame = Frame(payload)
                with self.changed:
                    self.frame = frame
                    self.changed.notify_all()

    def watch(self, process):
        def wait():
            code = process.wait()
            with self.changed:
                self.exit_code = code
                self.changed.notify_all()
        watcher = threading.Thread(target=wait, daemon=True)
        watcher.start()
        return watcher

    def wait_for(self, predicate, timeout, what, while_running=True):
        deadline = time.monotonic() + timeout
        with self.changed:
            while not predicate():
                if self.draw_error:
                    raise HostError(self.draw_error)
                if while_running and self.exit_code is not None:
                    raise LanternviewEnded(f"lanternview ended with exit code {self.exit_code} while waiting for {what}")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise HostError(f"no {what} within {timeout} s")
                self.changed.wait(left)

    def send(self, xml):
        if xml == "<Destroy/>":
            with self.changed:
                self.destroy_sent = True
        write_message(self.command_link, xml.encode("utf-8"))

    def wait_console(self, expected, timeout):
        self.wait_for(lambda: expected in self.console, timeout, f"console message {expected!r}")


def xml_text(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def run(args):
    host = Host()
    # A UTF-8 locale makes every link UTF-8.
    env = dict(os.environ, LC_ALL="C.UTF-8")
    command = [args.lanternview, f"-drawPort={host.port}", f"-parentID={os.getpid()}", "-showSelf=0"]
    pass_fds = ()
    if args.transport == "shm":
        # lanternview inherits one end (pass_fds clears its close-on-exec in the child only).
        host_end, child_end = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        command += ["-frameTransport=shm", f"-frameSocket={child_end.fileno()}"]
        pass_fds = (child_end.fileno(),)
    try:
        process = subprocess.Popen(command, env=env, pass_fds=pass_fds)
    except OSError as e:
        print(f"python-host: cannot start {args.lanternview}: {e}", file=sys.stderr)
        return 2
    finally:
        if pass_fds:
            child_end.close()
    if pass_fds:
        host.receive_shared_frames(host_end)
    watcher = host.watch(process)
    try:
        # Commands that need the browser may be dropped before the first picture.
        host.wait_for(lambda: host.command_link is not None and host.frame is not None, args.timeout,
                      "command link and first picture")
        url = "data:text/html," + urllib.parse.quote(PAGE)
        host.send(f"<LoadWEBURL><WEBURL>{xml_text(url)}</WEBURL></LoadWEBURL>")
        host.wait_console("ready", args.timeout)
        host.wait_for(lambda: host.frame.pixel(5, 5) == CORNER and host.frame.pixel(*CLICK_AT) == BACKGROUND,
                      args.timeout, "picture of the page")
        with host.changed:
            frame = host.frame
        with open(args.out, "wb") as out:
            out.write(frame.png() if args.out.lower().endswith(".png") else
                      frame.bmp() if isinstance(frame, SharedFrame) else frame.bmp)
        print(f"saved {args.out} ({frame.width} x {frame.height})")

        host.send(f"<MouseClick><MouseX>{CLICK_AT[0]}</MouseX><MouseY>{CLICK_AT[1]}</MouseY></MouseClick>")
        host.wait_console(f"clicked {CLICK_AT[0]},{CLICK_AT[1]}", args.timeout)

        host.send("<Destroy/>")
        host.wait_for(lambda: host.exit_code is not None, args.timeout, "lanternview to quit", while_running=False)
        if host.exit_code != 0:
            print(f"python-host: lanternview quit with exit code {host.exit_code}", file=sys.stderr)
            return 2
        return 0
    except LanternviewEnded as e:
        print(f"python-host: {e}", file=sys.stderr)
        return 2
    except (HostError, OSError) as e:
        print(f"python-host: {e}", file=sys.stderr)
        return 1
    finally:
        with host.changed:
            running = host.exit_code is None
        if running:
            process.kill()  # its browser and display end with it
        watcher.join()
        host.listener.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lanternview", default="lanternview", help="the executable (default: from PATH)")
    parser.add_argument("--out", default="page.png", help="the picture: .png, or anything else for the BMP")
    parser.add_argument("--transport", choices=("bmp", "shm"), default="bmp",
                        help="frames as BMP on the draw link (default) or in shared memory")
    parser.add_argument("--timeout", type=float, default=90, help="seconds each step may take (default 90)")
    sys.exit(run(parser.parse_args()))


if __name__ == "__main__":
    main()

#!/usr/bin/env bash
# Floods kv-report-service as a hostile sender would and prints its peak resident memory and how long an honest
# report waits meanwhile: SENDERS connections each sending a near-maximal packet (5 attachments of 10 MiB) at full
# speed, again whenever they are cut, and SILENT connections that send nothing and reconnect when closed.
# Not a test: it writes gigabytes and takes a while.
# Usage: scripts/bench-report-service.sh [BUILD_DIR] [-- --senders 200 --silent 1000 --seconds 30]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
if [[ $# -gt 0 && "$1" != "--" ]]; then
    build=$1
    shift
fi
[[ "${1:-}" == "--" ]] && shift
command -v python3 >/dev/null || { echo "bench-report-service: python3 is missing" >&2; exit 1; }
[[ -f "$build/CMakeCache.txt" ]] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target kv-report-service >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/bench-report-service.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Stored reports are deleted as they appear, so the spool holds at most the service's room for reports being
# received (256 MiB) plus a few finished ones; ask for four times that.
free_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
exec python3 - "$build/bin/kv-report-service" "$work" "$free_kib" "$@" <<'PYTHON'
import argparse, asyncio, multiprocessing, os, re, resource, shutil, socket, statistics, struct, sys, time

service, work, free_kib = sys.argv[1], sys.argv[2], int(sys.argv[3])
parser = argparse.ArgumentParser(prog="bench-report-service.sh --")
parser.add_argument("--senders", type=int, default=200)
parser.add_argument("--silent", type=int, default=1000)
parser.add_argument("--seconds", type=float, default=30)
parser.add_argument("--honest-every", type=float, default=0.5, help="seconds between honest reports")
args = parser.parse_args(sys.argv[4:])

MIB = 1024 * 1024
need_kib = 4 * 256 * 1024
if free_kib < need_kib:
    scale = max(free_kib / need_kib, 0.05)
    print(f"only {free_kib // 1024} MiB free where the spool is: the attachments shrink to {scale:.0%} of 10 MiB")
else:
    scale = 1.0

def field(data):
    return struct.pack(">I", len(data)) + data

def packet(title, attachments):
    body = bytes([len(attachments)]) + field(title.encode()) + field(b"d" * 1000) + field(b"linux 6.1")
    body += field(b"x86_64") + field(bytes(16))
    for name, content in attachments:
        body += field(name.encode()) + field(content)
    return struct.pack(">q", 8 + len(body)) + body

attachment = os.urandom(1024) * int(10 * 1024 * scale)
flood_packet = memoryview(packet("t" * 100, [(f"log{i}.txt", attachment) for i in range(5)]))
honest_packet = packet("honest", [("shot.png", os.urandom(64 * 1024))])

soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
if hard < args.senders + args.silent + 100:
    sys.exit(f"the open-file limit {hard} is too low for {args.senders + args.silent} connections")

stats = {"stored": 0, "refused": 0, "summaries": 0, "flood_sent": 0, "flood_cut": 0, "silent_closed": 0}
refusals = {}
peak_rss = 0
report_name = re.compile(r"^\d{8}T\d{6}Z-[0-9a-f]{12}$")

def rss_kib(pid, key):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(key):
                return int(line.split()[1])
    return 0

async def read_lines(stream):
    while line := await stream.readline():
        text = line.decode(errors="replace").rstrip("\n")
        if text.startswith("stored "):
            stats["stored"] += 1
        elif text.startswith("refused "):
            stats["refused"] += 1
            reason = re.sub(r"[0-9.]+", "N", text.split(": ", 1)[-1])
            refusals[reason] = refusals.get(reason, 0) + 1
        elif text.startswith("closed "):
            stats["summaries"] += 1

async def sample_memory(pid, stop):
    global peak_rss
    while not stop.is_set():
        peak_rss = max(peak_rss, rss_kib(pid, "VmRSS:"))
        await asyncio.sleep(0.05)

async def empty_spool(spool, stop):
    while not stop.is_set():
        for name in os.listdir(spool):
            if report_name.match(name):
                shutil.rmtree(os.path.join(spool, name), ignore_errors=True)
        await asyncio.sleep(0.2)

async def flood_sender(port, stop):
    while not stop.is_set():
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
            for start in range(0, len(flood_packet), 256 * 1024):
                writer.write(flood_packet[start:start + 256 * 1024])
                await writer.drain()
            writer.close()
            await writer.wait_closed()
            stats["flood_sent"] += 1
        except (ConnectionError, OSError):
            stats["flood_cut"] += 1
            await asyncio.sleep(0.05)

async def silent_one(port, stop):
    while not stop.is_set():
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
            await reader.read(1)  # returns when the service closes the connection
            writer.close()
            stats["silent_closed"] += 1
        except (ConnectionError, OSError):
            await asyncio.sleep(0.05)

def honest_reports(port, seconds, results):
    """A process of its own with blocking sockets, as the launcher sends: the service closes the connection
    gracefully once the report is stored, and resets it when the report is refused or cut."""
    waits = []
    time.sleep(2)  # the flood first
    end = time.monotonic() + seconds - 2
    while time.monotonic() < end:
        began = time.monotonic()
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=60) as connection:
                connection.sendall(honest_packet)
                connection.shutdown(socket.SHUT_WR)
                stored = connection.recv(1) == b""
        except OSError:
            stored = False
        waits.append(time.monotonic() - began if stored else float("inf"))
        time.sleep(args.honest_every)
    results.put(waits)

async def main():
    spool = os.path.join(work, "spool")
    process = await asyncio.create_subprocess_exec(
        service, "--listen", "127.0.0.1:0", "--spool", spool, stdout=asyncio.subprocess.PIPE)
    first = (await process.stdout.readline()).decode()
    port = int(re.search(r"listening on 127\.0\.0\.1:(\d+)", first).group(1))
    idle_rss = rss_kib(process.pid, "VmRSS:")
    stop = asyncio.Event()
    tasks = [asyncio.create_task(read_lines(process.stdout)),
             asyncio.create_task(sample_memory(process.pid, stop)),
             asyncio.create_task(empty_spool(spool, stop))]
    results = multiprocessing.get_context("fork").Queue()
    honest = multiprocessing.get_context("fork").Process(target=honest_reports, args=(port, args.seconds, results))
    honest.start()
    tasks += [asyncio.create_task(silent_one(port, stop)) for _ in range(args.silent)]
    tasks += [asyncio.create_task(flood_sender(port, stop)) for _ in range(args.senders)]
    honest_waits = await asyncio.get_running_loop().run_in_executor(None, results.get)
    honest.join()
    stop.set()
    high_water = rss_kib(process.pid, "VmHWM:")
    process.terminate()
    await asyncio.wait(tasks[:3], timeout=5)
    for task in tasks:
        task.cancel()
    await process.wait()

    finite = [wait for wait in honest_waits if wait != float("inf")]
    print(f"flood: {args.senders} senders of {len(flood_packet) / MIB:.1f} MiB packets at full speed and "
          f"{args.silent} silent connections, for {args.seconds:.0f} s")
    print(f"service resident memory: {idle_rss / 1024:.1f} MiB idle, peak {max(peak_rss, high_water) / 1024:.1f} MiB "
          f"(target under 64 MiB)")
    print(f"flood packets sent whole: {stats['flood_sent']}, cut: {stats['flood_cut']}; service lines: "
          f"{stats['stored']} stored, {stats['refused']} refused, {stats['summaries']} summaries of closings; "
          f"silent connections closed: {stats['silent_closed']}")
    for reason, count in sorted(refusals.items(), key=lambda item: -item[1])[:5]:
        print(f"  refused {count}x: {reason}")
    if finite:
        print(f"honest reports: {len(finite)} of {len(honest_waits)} stored; wait from connect to stored: "
              f"median {statistics.median(finite) * 1000:.0f} ms, max {max(finite) * 1000:.0f} ms")
    else:
        print(f"honest reports: none of {len(honest_waits)} stored")

asyncio.run(main())
PYTHON

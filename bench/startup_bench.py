#!/usr/bin/env python3
"""Start-up figures of the real bundle under Xvfb, against a real orquel-server.

Prints, as medians of several runs: the time from process start to the first
frame of the sign-in screen (the gate asks for the session restore right after
it) and the resident memory then, the same two figures for a Qt Widgets
"hello" window (bench_hello_window, beside orquel-server) measured in the same
run, and the resident memory once the stored session has been restored.

  xvfb-run -a tests/support/with-keyring.sh python3 bench/startup_bench.py \
      build/release/bin/orquel-server build/release/OrquelZovorore.app [runs]
"""
import os, shutil, socket, statistics, subprocess, sys, tempfile, time, urllib.request

server_bin, bundle_src = sys.argv[1], sys.argv[2]
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
work = tempfile.mkdtemp()
os.environ["HOME"] = os.path.join(work, "home")
os.makedirs(os.environ["HOME"])
# A runtime folder of its own: one instance per user would hand these launches
# to an application the user has open.
os.environ["XDG_RUNTIME_DIR"] = os.path.join(work, "run")
os.makedirs(os.environ["XDG_RUNTIME_DIR"], mode=0o700)
hello = os.path.join(os.path.dirname(os.path.abspath(server_bin)), "bench_hello_window")
bundle = os.path.join(work, "OrquelZovorore.app")
shutil.copytree(bundle_src, bundle)
s = socket.socket(); s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]; s.close()
data = os.path.join(work, "data")
subprocess.run([server_bin, "admin", "create", "--email", "bench@orquel.local", "--username", "bench",
                "--name", "Bench", "--data", data], input=b"bench-secreto-1\n", check=True, capture_output=True)
server = subprocess.Popen([server_bin, "serve", "--listen", f"127.0.0.1:{port}", "--data", data],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
for _ in range(100):
    try:
        urllib.request.urlopen(f"http://127.0.0.1:{port}/api/health", timeout=1); break
    except Exception:
        time.sleep(0.1)
os.makedirs(os.path.join(bundle, "Contents", "Resources"), exist_ok=True)
with open(os.path.join(bundle, "Contents", "Resources", ".env"), "w") as f:
    f.write(f"API_BASE_URL=http://127.0.0.1:{port}\nUSE_S3=true\n")
os.environ["ORQUEL_APPCAST_URL"] = "http://127.0.0.1:9/appcast.xml"
program = os.path.join(bundle, "Contents", "MacOS", "OrquelZovorore")


def run(until, deadline=30.0, command=None):
    """Starts the program; returns (seconds to the line `until`, resident KiB then)."""
    start = time.monotonic()
    p = subprocess.Popen(command or [program], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    seen, rss = None, None
    try:
        for raw in p.stdout:
            if until in raw.decode("utf-8", "replace"):
                seen = time.monotonic() - start
                time.sleep(0.5)  # let the window settle
                with open(f"/proc/{p.pid}/status") as st:
                    rss = next(int(l.split()[1]) for l in st if l.startswith("VmRSS:"))
                break
            if time.monotonic() - start > deadline:
                break
    finally:
        p.terminate()
        p.wait(timeout=10)
    return seen, rss


# Nothing stored yet: each run stops at the sign-in screen's first frame. The
# "hello" runs in turn with it, so that both meet the same machine load.
first_frames, first_memories, hello_frames, hello_memories = [], [], [], []
for _ in range(runs):
    t, rss = run("Intentando restaurar sesión")
    if t is not None:
        first_frames.append(t * 1000)
        first_memories.append(rss / 1024)
    if os.path.exists(hello):
        t, rss = run("primer cuadro", command=[hello])
        if t is not None:
            hello_frames.append(t * 1000)
            hello_memories.append(rss / 1024)

# Sign in once through the screen (mouse and keyboard), so that the next runs
# restore the stored session; their memory is read once it is restored.
subprocess.run(["bash", "-c", f"""
{program} > {work}/signin.log 2>&1 & pid=$!
for i in $(seq 1 100); do grep -q 'No hay sesión JWT' {work}/signin.log && break; sleep 0.1; done; sleep 1
w=$(xdotool search --onlyvisible --name Orquel | head -1); eval "$(xdotool getwindowgeometry --shell $w)"
c=$((X + WIDTH / 2)); xdotool mousemove $c $((Y + 197)) click 1; sleep 0.3; xdotool type bench
xdotool mousemove $c $((Y + 265)) click 1; sleep 0.3; xdotool type bench-secreto-1; xdotool key Return
for i in $(seq 1 100); do grep -q 'Login exitoso' {work}/signin.log && break; sleep 0.1; done
kill $pid; wait $pid
"""], check=False)
memories = []
for _ in range(runs):
    _, rss = run("Sesión JWT restaurada")
    if rss is not None:
        memories.append(rss / 1024)

server.terminate(); server.wait()
shutil.rmtree(work, ignore_errors=True)
if first_frames:
    print(f"first frame of the sign-in screen: median {statistics.median(first_frames):.0f} ms, "
          f"resident {statistics.median(first_memories):.1f} MiB over {len(first_frames)} runs")
else:
    print("first frame: not reached")
if hello_frames:
    print(f"first frame of a Qt Widgets hello:  median {statistics.median(hello_frames):.0f} ms, "
          f"resident {statistics.median(hello_memories):.1f} MiB over {len(hello_frames)} runs")
    if first_frames:
        print(f"application / hello:               first frame "
              f"{statistics.median(first_frames) / statistics.median(hello_frames):.2f}x (goal <= 1.5x), "
              f"memory {statistics.median(first_memories):.1f} MiB (goal < 60 MiB)")
else:
    print(f"hello: not measured (build bench_hello_window; looked for {hello})")
if memories:
    print(f"resident memory after sign-in:     median {statistics.median(memories):.1f} MiB "
          f"over {len(memories)} runs (goal < 120 MiB)")
else:
    print("resident memory after sign-in: not reached")

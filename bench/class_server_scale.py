#!/usr/bin/env python3
"""The class server at class sizes from a group to a department, on one core,
beside nginx on the same core where it applies: the time to its first answer,
the worst wait of a student's page while the key changes, a student's worst
wait while 1,000 scoreboards are asked for at once, the bytes an idle
connection costs, and downloads a second. Run by bench/class_server --scale."""

import argparse
import asyncio
import os
import re
import resource
import socket
import subprocess
import sys
import time

STORM = 1000  # scoreboards asked for at once
IDLE = 4000  # connections held open to weigh one
SOURCES = 200  # client addresses 127.0.0.2 and on, as phones in a room
SOLVERS = 200  # students who sign in, download and solve, at most


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rss(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError(f"no VmRSS for {pid}")


class Http:
    """One kept-alive connection, from a source address of its own."""

    def __init__(self, port, source="127.0.0.1"):
        self.port, self.source = port, source
        self.reader = self.writer = None

    async def open(self):
        self.reader, self.writer = await asyncio.open_connection(
            "127.0.0.1", self.port, local_addr=(self.source, 0), limit=1 << 22)

    def send(self, method, path, cookie="", body=""):
        head = f"{method} {path} HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n"
        if cookie:
            head += f"Cookie: {cookie}\r\n"
        if method == "POST":
            head += f"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: {len(body)}\r\n"
        self.writer.write((head + "\r\n" + body).encode())

    async def answer(self):
        head = await self.reader.readuntil(b"\r\n\r\n")
        status = int(head.split(b" ", 2)[1])
        length = int(re.search(rb"(?i)content-length: *(\d+)", head).group(1))
        body = await self.reader.readexactly(length)
        return status, head.decode("latin-1"), body

    async def ask(self, method, path, cookie="", body=""):
        if self.writer is None:
            await self.open()
        self.send(method, path, cookie, body)
        answer = await self.answer()
        # The server ends a kept-alive connection after so many requests.
        if re.search(r"(?i)connection: *close", answer[1]):
            self.close()
            self.writer = None
        return answer

    def close(self):
        if self.writer is not None:
            self.writer.close()


def field(page, name):
    found = re.search(rf'name="{name}" value="([0-9a-f]+)"'.encode(), page)
    if not found:
        raise RuntimeError(f"no {name} in the page")
    return found.group(1).decode()


def cookie_of(head, name):
    found = re.search(rf"(?i)set-cookie: *({name}_[0-9a-f]+=[0-9a-f]+)", head)
    if not found:
        raise RuntimeError(f"no {name} cookie: {head}")
    return found.group(1)


async def sign_in(port, number, code):
    http = Http(port)
    status, head, _ = await http.ask("POST", "/signin", body=f"who={number}&code={code}")
    http.close()
    if status != 303:
        raise RuntimeError(f"student {number} could not sign in ({status})")
    return cookie_of(head, "tamrel_student")


class Probe:
    """A student asking for their page again and again, in a process of its
    own (the storm's reading would delay this one's), the worst wait kept."""

    def __init__(self, port, cookie, seconds):
        self.process = subprocess.Popen([sys.executable, __file__, "--probe", str(port), cookie, str(seconds)],
                                        stdout=subprocess.PIPE, text=True)

    def worst(self):
        out, _ = self.process.communicate()
        if self.process.returncode != 0:
            raise RuntimeError("the probe failed")
        return float(out)


async def probe(port, cookie, seconds):
    http = Http(port, "127.0.0.250")
    worst = 0.0
    end = time.perf_counter() + seconds
    while time.perf_counter() < end:
        start = time.perf_counter()
        status, _, _ = await http.ask("GET", "/me", cookie)
        if status != 200:
            raise RuntimeError(f"/me answered {status}")
        worst = max(worst, time.perf_counter() - start)
        await asyncio.sleep(0.001)
    print(worst)


def read_key(set_folder):
    rows = []
    with open(os.path.join(set_folder, "answers.csv"), encoding="utf-8-sig") as key:
        header = key.readline().strip().split(",")
        for line in key:
            values = dict(zip(header, line.rstrip("\n").split(",")))
            rows.append(values)
    return rows


async def wait_for_log(log, pattern, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open(log, encoding="utf-8") as text:
            if re.search(pattern, text.read()):
                return
        await asyncio.sleep(0.02)
    raise RuntimeError(f"the server did not say /{pattern}/ in {timeout} s")


async def storm(port, path):
    """Asks for `path` on STORM connections at once; the time to the last answer."""
    connections = [Http(port, f"127.0.0.{2 + i % SOURCES}") for i in range(STORM)]
    await asyncio.gather(*(c.open() for c in connections))
    start = time.perf_counter()
    for c in connections:
        c.send("GET", path)
    answers = await asyncio.gather(*(c.answer() for c in connections))
    took = time.perf_counter() - start
    for c in connections:
        c.close()
    bad = [status for status, _, _ in answers if status != 200]
    if bad:
        raise RuntimeError(f"{len(bad)} of the storm's answers were not 200: {bad[:3]}")
    return took


async def idle_bytes(port, pid):
    """Bytes a connection costs: before anything is sent, and after one answer."""
    base = rss(pid)
    connections = [Http(port, f"127.0.0.{2 + i % SOURCES}") for i in range(IDLE)]
    await asyncio.gather(*(c.open() for c in connections))
    await asyncio.sleep(0.3)
    opened = rss(pid)
    # A few at a time, as a room's phones come: what stays is the idle cost,
    # not the peak of thousands answered at once.
    for at in range(0, IDLE, 50):
        batch = connections[at:at + 50]
        for c in batch:
            c.send("GET", "/join")
        await asyncio.gather(*(c.answer() for c in batch))
    await asyncio.sleep(0.3)
    answered = rss(pid)
    for c in connections:
        c.close()
    return (opened - base) / IDLE, (answered - base) / IDLE


def wrk(url, cookie, seconds, cores):
    command = ["taskset", "-c", cores, "wrk", "-t2", "-c32", f"-d{seconds}s"]
    if cookie:
        command += ["-H", f"Cookie: {cookie}"]
    out = subprocess.run(command + [url], capture_output=True, text=True, check=True).stdout
    return float(re.search(r"Requests/sec:\s*([\d.]+)", out).group(1))


class Nginx:
    """nginx with one worker on the server's core, serving files from `www`."""

    def __init__(self, work, www, core):
        self.port = free_port()
        conf = os.path.join(work, "nginx.conf")
        temp = os.path.join(work, "nginx")
        os.makedirs(temp, exist_ok=True)
        with open(conf, "w") as f:
            f.write(f"""worker_processes 1; daemon off; pid {temp}/pid; error_log {temp}/error.log;
events {{ worker_connections 8192; }}
worker_rlimit_nofile 16384;
http {{ access_log off; client_body_temp_path {temp}; proxy_temp_path {temp}; fastcgi_temp_path {temp};
    uwsgi_temp_path {temp}; scgi_temp_path {temp};
    server {{ listen 127.0.0.1:{self.port}; root {www}; }} }}
""")
        self.process = subprocess.Popen(["taskset", "-c", core, "nginx", "-c", conf, "-e", f"{temp}/error.log"])
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", self.port)).close()
                break
            except OSError:
                time.sleep(0.05)
        children = open(f"/proc/{self.process.pid}/task/{self.process.pid}/children").read().split()
        self.worker = int(children[0])

    def stop(self):
        self.process.terminate()
        self.process.wait()


async def first_answer(port, server, log):
    """When the server starting on `port` first answers."""
    while True:
        try:
            # From another address: polling a port nobody listens on
            # yet may otherwise connect to itself.
            http = Http(port, "127.0.0.251")
            status, _, _ = await http.ask("GET", "/")
            http.close()
            if status == 200:
                return time.perf_counter()
        except OSError:
            if server.poll() is not None:
                raise RuntimeError(f"the server ended: {open(log).read()}")
            await asyncio.sleep(0.002)


async def measure(size, args, nginx, www):
    work = os.path.join(args.work, str(size))
    os.makedirs(work)
    set_folder = os.path.join(work, "set")
    # One student fewer, added while it runs (a set holds 9,999 at most).
    subprocess.run([args.tool, "make", "--count", str(size - 1), "--seed", "1", "--template", args.template,
                    "--out", set_folder], check=True, stdout=subprocess.DEVNULL)
    key = read_key(set_folder)
    port = free_port()
    log = os.path.join(work, "serve.log")
    environment = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    start = time.perf_counter()
    server = subprocess.Popen(
        ["taskset", "-c", args.server_core, args.tool, "serve", "--set", set_folder, "--listen",
         f"127.0.0.1:{port}", "--wrong-per-minute", "1000000", "--requests-per-second", "10000000"],
        stdout=open(log, "w"), stderr=subprocess.STDOUT, env=environment)
    try:
        first = await first_answer(port, server, log) - start
        await wait_for_log(log, r"teacher's token: [0-9a-f]+", 5)
        idle_fresh, idle_answered = await idle_bytes(port, server.pid)

        # The teacher opens the scoreboard; some students solve it.
        token = re.search(r"teacher's token: ([0-9a-f]+)", open(log).read()).group(1)
        teacher = Http(port)
        _, head, _ = await teacher.ask("POST", "/teacher/signin", body=f"token={token}")
        teacher_cookie = cookie_of(head, "tamrel_teacher")
        _, _, page = await teacher.ask("GET", "/teacher", teacher_cookie)
        await teacher.ask("POST", "/teacher/scoreboard", teacher_cookie, f"open=1&csrf={field(page, 'csrf')}")
        teacher.close()
        step = max(1, size // SOLVERS)
        for row in key[::step][:SOLVERS]:
            cookie = await sign_in(port, row["number"], row["code"])
            student = Http(port)
            await student.ask("GET", "/me/Tamrel1.zip", cookie)
            _, _, page = await student.ask("GET", "/me", cookie)
            await student.ask("POST", "/me/answer", cookie,
                              f"password={row['password']}&csrf={field(page, 'csrf')}&nonce={field(page, 'nonce')}")
            student.close()

        me = await sign_in(port, key[-1]["number"], key[-1]["code"])
        quiet = Probe(port, me, 1).worst()

        # A new code for one student, then one student more: each read and
        # taken while the probe asks.
        waiting = Probe(port, me, 5)
        await asyncio.sleep(0.3)
        subprocess.run([args.tool, "code", "--set", set_folder, key[0]["number"]], check=True,
                       stdout=subprocess.DEVNULL, env=environment)
        await wait_for_log(log, r"the key changed: 1 new code, 0 students added", 10)
        subprocess.run([args.tool, "add", "--set", set_folder, "--name", "Новиков Пётр", "--template",
                        args.template], check=True, stdout=subprocess.DEVNULL, env=environment)
        await wait_for_log(log, r"the key changed: 0 new codes, 1 student added", 10)
        stall = waiting.worst()

        # The scoreboard, as nginx serves the same page from a file.
        status, _, board = await Http(port).ask("GET", "/scoreboard")
        with open(os.path.join(www, "scoreboard.html"), "wb") as f:
            f.write(board)
        os.chmod(os.path.join(www, "scoreboard.html"), 0o644)
        waiting = Probe(port, me, 3)
        await asyncio.sleep(0.3)
        storm_took = await storm(port, "/scoreboard")
        storm_wait = waiting.worst()
        nginx_storm = await storm(nginx.port, "/scoreboard.html")

        # Downloads a second, against nginx's the same zip from a file.
        zip_path = os.path.join(www, "Tamrel1.zip")
        _, _, zipped = await Http(port).ask("GET", "/me/Tamrel1.zip", me)
        with open(zip_path, "wb") as f:
            f.write(zipped)
        os.chmod(zip_path, 0o644)
        ours, theirs = [], []
        for _ in range(args.rounds):
            theirs.append(wrk(f"http://127.0.0.1:{nginx.port}/Tamrel1.zip", "", args.seconds, args.client_cores))
            ours.append(wrk(f"http://127.0.0.1:{port}/me/Tamrel1.zip", me, args.seconds, args.client_cores))
        ours.sort()
        theirs.sort()
        return {
            "size": size, "first": first, "quiet": quiet, "stall": stall, "storm_wait": storm_wait,
            "storm": storm_took, "nginx_storm": nginx_storm, "board": len(board),
            "idle_fresh": idle_fresh, "idle": idle_answered, "nginx_idle": await nginx_idle(nginx),
            "downloads": ours[len(ours) // 2], "nginx_downloads": theirs[len(theirs) // 2],
        }
    finally:
        server.terminate()
        server.wait()


async def timed(http, path, cookie, times):
    """The median and worst of asking for `path` `times` times, one after another."""
    took = []
    for _ in range(times):
        start = time.perf_counter()
        status, _, _ = await http.ask("GET", path, cookie)
        if status != 200:
            raise RuntimeError(f"{path} answered {status}")
        took.append(time.perf_counter() - start)
    took.sort()
    return took[len(took) // 2], took[-1]


def fill_term(db, key, hand_ins, heavy):
    """`hand_ins` hand-ins as a term leaves them, written into the file as the
    server writes them (its triggers keep the totals): most students a few
    wrong ones then the right one, one in fifty another's password, and the
    student `heavy` a tenth of the term alone, the last an hour ago."""
    import sqlite3
    connection = sqlite3.connect(db)
    connection.execute("CREATE TEMP TABLE key(i INTEGER PRIMARY KEY, number TEXT, password TEXT)")
    connection.executemany("INSERT INTO key VALUES (?, ?, ?)",
                           [(i, row["number"], row["password"]) for i, row in enumerate(key)])
    size = len(key)
    connection.execute(f"""WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < {hand_ins})
        INSERT INTO attempts(number, at, correct, nonce, typed, late, borrowed)
        SELECT iif(x % 10 = 0, '{heavy}', s.number), {int(time.time()) - hand_ins - 3600} + x, x % 10 <> 0 AND x > {hand_ins} - {size},
               'term-' || x, 'typed-' || x, 0, iif(x % 50 = 0, o.number, '')
        FROM n JOIN key s ON s.i = x % {size} JOIN key o ON o.i = (x + 1) % {size}""")
    connection.commit()
    connection.close()


async def measure_term(args):
    """A department's term: 9,999 students and `args.term` hand-ins in the file."""
    work = os.path.join(args.work, "term")
    os.makedirs(work)
    set_folder = os.path.join(work, "set")
    db = os.path.join(work, "term.sqlite")
    subprocess.run([args.tool, "make", "--count", "9999", "--seed", "1", "--template", args.template,
                    "--out", set_folder], check=True, stdout=subprocess.DEVNULL)
    key = read_key(set_folder)
    heavy = key[1]["number"]
    environment = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    log = os.path.join(work, "serve.log")
    port = free_port()
    serve = ["taskset", "-c", args.server_core, args.tool, "serve", "--set", set_folder, "--db", db, "--listen",
             f"127.0.0.1:{port}", "--requests-per-second", "10000000"]
    # A first start makes the file, as a lesson's would.
    server = subprocess.Popen(serve, stdout=open(log, "w"), stderr=subprocess.STDOUT, env=environment)
    await wait_for_log(log, r"teacher's token: [0-9a-f]+", 10)
    server.terminate()
    server.wait()
    began = time.perf_counter()
    fill_term(db, key, args.term, heavy)
    print(f"the term written in {time.perf_counter() - began:.0f} s", file=sys.stderr)
    start = time.perf_counter()
    server = subprocess.Popen(serve, stdout=open(log, "w"), stderr=subprocess.STDOUT, env=environment)
    try:
        first = await first_answer(port, server, log) - start
        await wait_for_log(log, r"teacher's token: [0-9a-f]+", 5)
        token = re.search(r"teacher's token: ([0-9a-f]+)", open(log).read()).group(1)
        teacher = Http(port)
        _, head, _ = await teacher.ask("POST", "/teacher/signin", body=f"token={token}")
        cookie = cookie_of(head, "tamrel_teacher")
        figures = {"first": first}
        # Each of the shared pages once made afresh, then as the cache serves it.
        for name, path in [("table", "/teacher"), ("board", "/teacher/board"), ("grades", "/teacher/grades.csv"),
                           ("heavy", f"/teacher/student?number={heavy}"),
                           ("light", f"/teacher/student?number={key[2]['number']}")]:
            figures[name] = await timed(teacher, path, cookie, 20)
        me = await sign_in(port, key[-1]["number"], key[-1]["code"])

        # 30 attempts pages of the heaviest student at once, while a student asks.
        waiting = Probe(port, me, 2)
        await asyncio.sleep(0.3)
        pages = [Http(port, f"127.0.0.{2 + i}") for i in range(30)]
        for _ in range(20):
            await asyncio.gather(*(p.ask("GET", f"/teacher/student?number={heavy}", cookie) for p in pages))
        figures["pages_wait"] = waiting.worst()

        # 3,000 first downloads at once, each of its own variant.
        downloaders = key[3:3 + args.downloads]
        cookies = [await sign_in(port, row["number"], row["code"]) for row in downloaders]
        connections = [Http(port, f"127.0.0.{2 + i % SOURCES}") for i in range(len(cookies))]
        await asyncio.gather(*(c.open() for c in connections))
        waiting = Probe(port, me, 4)
        await asyncio.sleep(0.3)
        began = time.perf_counter()
        for c, student in zip(connections, cookies):
            c.send("GET", "/me/Tamrel1.zip", student)
        answers = await asyncio.gather(*(c.answer() for c in connections))
        figures["downloads_took"] = time.perf_counter() - began
        figures["downloads_wait"] = waiting.worst()
        bad = [status for status, _, _ in answers if status != 200]
        if bad:
            raise RuntimeError(f"{len(bad)} first downloads were not 200: {bad[:3]}")
        for c in connections:
            c.close()
        teacher.close()
        # A stop with nothing pending: the grade files of the whole term written.
        began = time.perf_counter()
        server.terminate()
        server.wait()
        figures["stop"] = time.perf_counter() - began
    finally:
        server.terminate()
        server.wait()
    start = time.perf_counter()
    subprocess.run([args.tool, "grades", "--set", set_folder, "--db", db, "--csv", os.path.join(work, "g.csv")],
                   check=True, stdout=subprocess.DEVNULL, env=environment)
    figures["grades_tool"] = time.perf_counter() - start

    ms = lambda pair: f"{pair[0] * 1000:.1f} / {pair[1] * 1000:.1f} ms"
    print(f"a term of {args.term:,} hand-ins, 9,999 students ({heavy}: {args.term // 10:,} of them), one core:")
    print(f"  start to the first answer            {first:.2f} s")
    print(f"  the teacher's table (median / worst)  {ms(figures['table'])}")
    print(f"  the board                            {ms(figures['board'])}")
    print(f"  grades.csv                           {ms(figures['grades'])}")
    print(f"  the attempts page, {args.term // 10:,} hand-ins   {ms(figures['heavy'])}")
    print(f"  the attempts page, a few hand-ins     {ms(figures['light'])}")
    print(f"  /me worst during 30 attempts pages at once, 20 times      {figures['pages_wait'] * 1000:.1f} ms")
    print(f"  /me worst during {len(cookies):,} first downloads at once  {figures['downloads_wait'] * 1000:.1f} ms"
          f" (all in {figures['downloads_took']:.2f} s)")
    print(f"  SIGTERM to the exit, grade files written  {figures['stop']:.2f} s")
    print(f"  tamrel-class grades                  {figures['grades_tool']:.2f} s")
    goals = [("start within 0.5 s", first <= 0.5), ("an attempts page within 5 ms",
             max(figures["heavy"][1], figures["light"][1]) <= 0.005),
             ("/me within 10 ms during the pages and the downloads",
              max(figures["pages_wait"], figures["downloads_wait"]) <= 0.010),
             ("grades within 0.5 s", figures["grades_tool"] <= 0.5),
             ("a stop within 0.3 s", figures["stop"] <= 0.3)]
    for text, met in goals:
        print(f"goal: {text}: {'met' if met else 'NOT met'}")


nginx_idle_bytes = None


async def nginx_idle(nginx):
    global nginx_idle_bytes
    if nginx_idle_bytes is None:
        _, nginx_idle_bytes = await idle_bytes(nginx.port, nginx.worker)
    return nginx_idle_bytes


def table(results):
    print(f"{'students':>9} {'first':>8} {'quiet':>7} {'key change':>11} {'storm /me':>10} {'storm all':>10} "
          f"{'nginx all':>10} {'idle B':>13} {'nginx':>6} {'downloads/s':>12} {'nginx/s':>8} {'ratio':>6}")
    for r in results:
        print(f"{r['size']:>9} {r['first'] * 1000:>6.0f}ms {r['quiet'] * 1000:>5.1f}ms {r['stall'] * 1000:>9.1f}ms "
              f"{r['storm_wait'] * 1000:>8.1f}ms {r['storm'] * 1000:>8.0f}ms {r['nginx_storm'] * 1000:>8.0f}ms "
              f"{r['idle_fresh']:>6.0f}/{r['idle']:<6.0f} {r['nginx_idle']:>6.0f} {r['downloads']:>12.0f} "
              f"{r['nginx_downloads']:>8.0f} {r['downloads'] / r['nginx_downloads']:>6.2f}")
    goals = [
        ("first answer within 1 s", all(r["first"] <= 1.0 for r in results)),
        ("a key change holds /me at most 10 ms", all(r["stall"] <= 0.010 for r in results)),
        ("a storm of 1,000 scoreboards holds /me at most 50 ms", all(r["storm_wait"] <= 0.050 for r in results)),
        ("an idle connection costs at most 1 KB", all(max(r["idle_fresh"], r["idle"]) <= 1024 for r in results)),
        ("downloads at least 0.7 x nginx's", all(r["downloads"] >= 0.7 * r["nginx_downloads"] for r in results)),
    ]
    for text, met in goals:
        print(f"goal: {text}: {'met' if met else 'NOT met'}")
    print("storm all: until the last of 1,000 scoreboards was in (the page of "
          + ", ".join(f"{r['size']}: {r['board'] // 1024} KB" for r in results)
          + "); quiet: /me's worst wait with nothing else asked; idle B: a connection before it sent anything"
          + " / after one answer")
    return all(met for _, met in goals)


async def main():
    if sys.argv[1:2] == ["--probe"]:
        return await probe(int(sys.argv[2]), sys.argv[3], float(sys.argv[4]))
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--template", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--www", required=True)
    parser.add_argument("--server-core", required=True)
    parser.add_argument("--client-cores", required=True)
    parser.add_argument("--seconds", type=int, default=3)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--term", type=int, default=0, help="instead, a term of so many hand-ins")
    parser.add_argument("--downloads", type=int, default=3000, help="first downloads at once, with --term")
    parser.add_argument("sizes", type=int, nargs="*", default=[30, 300, 3000, 9999])
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if args.term:
        return await measure_term(args)
    nginx = Nginx(args.work, args.www, args.server_core)
    try:
        results = []
        for size in args.sizes:
            results.append(await measure(size, args, nginx, args.www))
            print(f"measured {size} students", file=sys.stderr)
        table(results)
    finally:
        nginx.stop()


if __name__ == "__main__":
    asyncio.run(main())

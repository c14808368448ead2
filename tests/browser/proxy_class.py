"""A class arriving through the proxy: each student from a loopback address
of its own, the arrivals spread over SECONDS, on a browser's road (the
sign-in page, the sign-in, the page, the download, a wrong and then the
right hand-in). Prints what the students met and fails unless every one
handed in without a wait.
Usage: python3 proxy_class.py PUBLIC_COURSE_URL PORT SECONDS < who,code,password lines
"""
import http.client
import re
import ssl
import sys
import threading
import time
import urllib.parse

course, port, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
parts = urllib.parse.urlsplit(course)
origin = f"{parts.scheme}://{parts.netloc}"
prefix = parts.path
students = [line.strip().split(",") for line in sys.stdin if line.strip()]
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE  # the test's own certificate


def field(page, name):
    found = re.search(f'name="{name}" value="([^"]*)"', page)
    return found.group(1) if found else ""


def road(n, who, code, password):
    """The statuses met in order, and whether the right hand-in was taken."""
    connection = http.client.HTTPSConnection("127.0.0.1", port, timeout=10, context=context,
                                             source_address=(f"127.0.2.{n + 1}", 0))
    met = []
    cookie = ""

    def ask(method, path, form=None):
        headers = {"Host": parts.netloc}
        body = None
        if cookie:
            headers["Cookie"] = cookie
        if form is not None:
            body = urllib.parse.urlencode(form)
            headers.update({"Origin": origin, "Content-Type": "application/x-www-form-urlencoded"})
        connection.request(method, prefix + path, body, headers)
        answer = connection.getresponse()
        page = answer.read().decode("utf-8", "replace")
        met.append(answer.status)
        return answer, page

    try:
        ask("GET", "")
        answer, _ = ask("POST", "signin", {"who": who, "code": code})
        cookie = (answer.getheader("Set-Cookie") or "").split(";")[0]
        _, page = ask("GET", "me")
        ask("GET", "me/Tamrel1.zip")
        _, page = ask("POST", "me/answer", {"password": "wrong", "csrf": field(page, "csrf"),
                                            "nonce": field(page, "nonce")})
        _, page = ask("POST", "me/answer", {"password": password, "csrf": field(page, "csrf"),
                                            "nonce": field(page, "nonce")})
        return met, "Верно!" in page
    except (OSError, http.client.HTTPException) as error:
        met.append(str(error))
        return met, False
    finally:
        connection.close()


results = [None] * len(students)
start = time.monotonic()


def arrive(n):
    time.sleep(max(0.0, start + seconds * n / len(students) - time.monotonic()))
    results[n] = road(n, *students[n])


threads = [threading.Thread(target=arrive, args=(n,)) for n in range(len(students))]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
took = time.monotonic() - start
expected = [200, 303, 200, 200, 200, 200]
others = [(n, met) for n, (met, right) in enumerate(results) if met != expected or not right]
handed = sum(1 for _, right in results if right)
print(f"{len(students)} students through the proxy in {took:.1f} s: {handed} handed in, "
      f"{sum(met.count(429) for met, _ in results)} answers 429")
for n, met in others[:10]:
    print(f"student {students[n][0]} met {met}", file=sys.stderr)
sys.exit(1 if others else 0)

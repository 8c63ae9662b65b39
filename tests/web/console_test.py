#!/usr/bin/python3
"""The browser console in a real headless Chromium, against the real server,
its real web server and a real endpoint, in secure mode.

usage: console_test.py BUILD_DIR
Screenshots of every page in each language go to BUILD_DIR/test-artifacts/.
"""

import hashlib
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

BUILD = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build")
BIN = os.path.join(BUILD, "bin")
ARTIFACTS = os.path.join(BUILD, "test-artifacts")
ADMIN_PASSWORD = "907580"
# Well beyond the server's own times (a heartbeat a second, a look at the
# schedules every two) on a busy two-core machine.
DEADLINE = 20
LANGUAGES = ["en-US", "zh-CN", "zh-TW"]
WRONG_PASSWORD_TEXT = {
    "en-US": "The password is wrong.",
    "zh-CN": "密码错误。",
    "zh-TW": "密碼錯誤。",
}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, check, deadline=DEADLINE):
    end = time.monotonic() + deadline
    while True:
        try:
            value = check()
            if value:
                return value
        except (OSError, WebDriverException):
            pass
        if time.monotonic() > end:
            raise AssertionError(f"not within {deadline} s: {what}")
        time.sleep(0.1)


def frame_bytes(json_text, tail=b""):
    """One frame laid out as the protocol says: N, J, the JSON, the tail."""
    return struct.pack("<Ii", 4 + len(json_text) + len(tail), len(json_text)) + json_text + tail


def http_get(port, path):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=5) as reply:
        return reply.status, reply.read()


class Server:
    """The real sonavel with a settings file of its own and its own web
    server prefix, so that nothing else on the machine is touched."""

    def __init__(self, root):
        self.root = root
        self.config = os.path.join(root, "config")
        self.run = os.path.join(root, "run")
        self.doc = os.path.join(root, "doc")
        self.web = os.path.join(root, "web-server")
        for d in (self.config + "/TervikSoft", self.run, self.doc, self.web):
            os.makedirs(d, mode=0o711, exist_ok=True)
        # A server running as root serves as "nobody", who must reach Files.
        for d in (root, self.doc):
            os.chmod(d, 0o711)
        self.port = free_port()
        self.http_port = free_port()
        self.ws_port = free_port()
        with open(self.config + "/TervikSoft/Sonavel.conf", "w") as f:
            f.write(
                f"DocDir={self.doc}\nPort={self.port}\nHttpPort={self.http_port}\n"
                f"WebSocketPort={self.ws_port}\nWebServerDir={self.web}\nRequireLogin=1\n"
            )
        self.starts = 0
        self.start()
        wait_for("the web server serving", lambda: http_get(self.http_port, "/")[0] == 200)

    def start(self):
        """Starts the server; its web server, once started, runs on."""
        self.starts += 1
        env = dict(os.environ, XDG_CONFIG_HOME=self.config, XDG_RUNTIME_DIR=self.run)
        self.log = open(os.path.join(self.root, f"server-{self.starts}.log"), "w+")
        self.process = subprocess.Popen(
            [BIN + "/sonavel"], env=env, stdout=self.log, stderr=subprocess.STDOUT
        )
        wait_for(
            "the server listening",
            lambda: f"listening on port {self.port}\n" in self.output(),
        )

    def end(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(30)
        self.log.close()
        # Kept beside the screenshots, for a failure's reader.
        shutil.copy(self.log.name, os.path.join(ARTIFACTS, f"console-{os.path.basename(self.log.name)}"))

    def output(self):
        with open(self.log.name) as f:
            return f.read()

    def ctl(self, *args):
        env = dict(os.environ, SONAVEL_PASSWORD=ADMIN_PASSWORD)
        return subprocess.run(
            [BIN + "/sonavelctl", "--port", str(self.port), *args],
            env=env,
            capture_output=True,
            text=True,
            timeout=60,
        )

    def endpoint(self, dev_id, name):
        return subprocess.Popen(
            [BIN + "/sonavel-endpoint", "--port", str(self.port), "--id", dev_id, "--name", name,
             "--null"],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )

    def stop(self):
        self.end()
        nginx = os.path.join(self.web, "tervik-nginx")
        subprocess.run(
            [nginx, "-p", self.web + "/", "-c", "conf/nginx.conf", "-s", "stop"],
            capture_output=True,
            timeout=30,
        )
        pid_file = os.path.join(self.web, "logs", "nginx.pid")
        wait_for("the web server stopped", lambda: not os.path.exists(pid_file))


def browser(languages, phone=False):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                "--window-size=1200,900", f"--lang={languages}"):
        options.add_argument(arg)
    options.add_experimental_option("prefs", {"intl.accept_languages": languages})
    if phone:
        options.add_experimental_option(
            "mobileEmulation", {"deviceMetrics": {"width": 390, "height": 844, "pixelRatio": 2}}
        )
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_script_timeout(DEADLINE)
    return driver


class ConsoleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(ARTIFACTS, exist_ok=True)
        cls.root = tempfile.mkdtemp(prefix="sonavel-console-")
        cls.server = Server(cls.root)
        cls.drivers = []

    @classmethod
    def tearDownClass(cls):
        for driver in cls.drivers:
            driver.quit()
        cls.server.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def open_console(self, languages="en-US", phone=False):
        driver = browser(languages, phone)
        self.drivers.append(driver)
        driver.get(f"http://127.0.0.1:{self.server.http_port}/")
        wait_for("the log-in form", lambda: driver.find_element(By.ID, "login").is_displayed())
        return driver

    def log_in(self, driver, user, password):
        driver.find_element(By.ID, "login-user").clear()
        driver.find_element(By.ID, "login-user").send_keys(user)
        driver.find_element(By.ID, "login-password").send_keys(password)
        driver.find_element(By.ID, "login-submit").click()

    def log_in_as_admin(self, driver):
        self.log_in(driver, "admin", ADMIN_PASSWORD)
        wait_for("logged in", lambda: driver.find_element(By.ID, "workspace").is_displayed())

    def show(self, driver, page):
        driver.find_element(By.CSS_SELECTOR, f"nav button[data-page={page}]").click()

    def switch_language(self, driver, lang):
        driver.execute_script(
            "const s = document.getElementById('language');"
            "s.value = arguments[0]; s.dispatchEvent(new Event('change'));",
            lang,
        )

    def shoot(self, driver, name):
        driver.save_screenshot(os.path.join(ARTIFACTS, f"console-{name}.png"))

    def endpoint_row(self, driver, dev_id):
        return driver.find_element(By.CSS_SELECTOR, f'tr[data-dev-id="{dev_id}"]')

    def test_1_codec_and_digest_in_the_browser(self):
        driver = self.open_console()
        run = """
            const [fn, args, done] = arguments;
            const hex = (b) => Array.from(new Uint8Array(b), (x) => x.toString(16).padStart(2, '0')).join('');
            const bytes = (h) => new Uint8Array(h.match(/../g)?.map((x) => parseInt(x, 16)) ?? []).buffer;
            Promise.all([import('/console/js/frame.js'), import('/console/js/md5.js')])
              .then(([frame, md5]) => {
                const decode = (h) => {
                  const d = frame.decodeFrame(bytes(h));
                  return d.frame ? { ...d.frame, tail: hex(d.frame.tail) } : d;
                };
                const fns = {
                  digest: (text) => md5.md5Text(text),
                  digestBytes: (h) => md5.md5Bytes(new Uint8Array(bytes(h))),
                  encode: (cmd, msg, tail) => hex(frame.encodeFrame(cmd, msg, new Uint8Array(bytes(tail)))),
                  decode,
                };
                done(fns[fn](...args));
              })
              .catch((e) => done({ thrown: String(e) }));
        """
        call = lambda fn, *args: driver.execute_async_script(run, fn, list(args))

        self.assertEqual(call("digest", ADMIN_PASSWORD), "0f3d58864d5e607b8809696a25dd9bf1")
        for text in ["", "密码", "x" * 55, "y" * 56, "z" * 1000]:
            with self.subTest(digest=text[:8], length=len(text)):
                self.assertEqual(call("digest", text), hashlib.md5(text.encode()).hexdigest())
        piece = bytes(range(256)) * 9
        self.assertEqual(call("digestBytes", piece.hex()), hashlib.md5(piece).hexdigest())

        self.assertEqual(
            call("encode", "upload-file-data", None, "010203"),
            frame_bytes(b'{"cmd":"upload-file-data","msg":null}', b"\x01\x02\x03").hex(),
        )
        heartbeat = frame_bytes(
            b'{"cmd":"heartbeat","msg":null,"src":"00000000-0000-0000-0000-000000000000"}\n'
        )
        self.assertEqual(len(heartbeat), 84)
        self.assertEqual(
            call("decode", heartbeat.hex()),
            {"cmd": "heartbeat", "msg": None, "src": "00000000-0000-0000-0000-000000000000",
             "tail": ""},
        )
        self.assertEqual(
            call("decode", frame_bytes(b'{"cmd":"x","msg":{"a":[1]}}', b"\xff\x00").hex()),
            {"cmd": "x", "msg": {"a": [1]}, "src": "", "tail": "ff00"},
        )
        self.assertEqual(call("decode", "00000000"), {"empty": True})
        malformed = {
            "shorter than a length field": b"\x01\x00",
            "part of a frame": frame_bytes(b'{"cmd":"x"}', b"\x01")[:-1],
            "a byte after the frame": frame_bytes(b'{"cmd":"x"}') + b"\x00",
            "N below 4": struct.pack("<I", 2) + b"\x00\x00",
            "J beyond N": struct.pack("<Ii", 4, 1),
            "J negative": struct.pack("<Ii", 4, -1),
            "JSON root an array": frame_bytes(b"[1]"),
            "cmd not text": frame_bytes(b'{"cmd":1}'),
            "JSON cut short": frame_bytes(b'{"cmd":'),
            "JSON not UTF-8": frame_bytes(b'{"cmd":"\xff"}'),
        }
        for name, data in malformed.items():
            with self.subTest(malformed=name):
                self.assertIn("error", call("decode", data.hex()))

    def test_2_console_paths_leave_uploaded_files_reachable(self):
        files = os.path.join(self.server.doc, "Files")
        for name in ("console", "index.html", "ws"):
            with open(os.path.join(files, name), "w") as f:
                f.write(f"uploaded {name}\n")
        cases = [
            ("/", b"<title>Sonavel</title>"),
            ("/console/js/frame.js", b"export function encodeFrame"),
            ("/console", b"uploaded console\n"),
            ("/index.html", b"uploaded index.html\n"),
            ("/ws", b"uploaded ws\n"),
        ]
        for path, expected in cases:
            with self.subTest(path=path):
                status, body = http_get(self.server.http_port, path)
                self.assertEqual(status, 200)
                self.assertIn(expected, body)

    def test_3_language_follows_the_browser(self):
        for languages, title in [
            ("zh-TW,en-US", "Sonavel 控制台"),
            ("zh-HK", "Sonavel 控制台"),
            ("en-GB,zh-CN", "Sonavel console"),
            ("fr-FR", "Sonavel console"),
        ]:
            with self.subTest(languages=languages):
                driver = self.open_console(languages)
                wait_for("the title", lambda: driver.title == title)
                lang = driver.execute_script("return document.documentElement.lang")
                self.assertEqual(lang, {"zh-TW": "zh-TW", "zh-HK": "zh-TW"}.get(languages.split(",")[0],
                                                                                   "en-US"))
                driver.quit()
                self.drivers.remove(driver)

    def test_4_wrong_password_is_said_in_words(self):
        driver = self.open_console()
        for lang in LANGUAGES:
            with self.subTest(lang=lang):
                self.switch_language(driver, lang)
                self.log_in(driver, "admin", "not-the-password")
                notice = driver.find_element(By.ID, "notice")
                wait_for("the message", lambda: notice.text == WRONG_PASSWORD_TEXT[lang])
                self.assertTrue(driver.find_element(By.ID, "login").is_displayed())
                self.shoot(driver, f"login-wrong-password-{lang}")

    def test_5_endpoints_and_groups_live(self):
        driver = self.open_console()
        self.log_in_as_admin(driver)
        self.assertEqual(driver.find_element(By.ID, "role").text, "Role: administrator")
        endpoint = self.server.endpoint("room-101", "Room 101")
        try:
            row = wait_for(
                "room-101 online",
                lambda: "online" in self.endpoint_row(driver, "room-101").get_attribute("class")
                and self.endpoint_row(driver, "room-101"),
            )
            self.assertEqual(row.find_element(By.CSS_SELECTOR, ".name").text, "Room 101")

            self.show(driver, "groups")
            driver.find_element(By.ID, "new-group-name").send_keys("Hall")
            driver.find_element(By.CSS_SELECTOR, "#add-group button").click()
            card = wait_for(
                "the group Hall",
                lambda: driver.find_element(By.CSS_SELECTOR, ".group[data-group-id]"),
            )
            group_id = card.get_attribute("data-group-id")
            card.find_element(By.CSS_SELECTOR, 'input[data-member="room-101"]').click()
            wait_for(
                "room-101 a member",
                lambda: driver.find_element(
                    By.CSS_SELECTOR, f'.group[data-group-id="{group_id}"] input[data-member="room-101"]'
                ).is_selected(),
            )
            listed = self.server.ctl("--json", "groups", "list")
            self.assertIn('"room-101"', listed.stdout, listed.stderr)

            self.show(driver, "endpoints")
            wait_for(
                "the group shown on the endpoint",
                lambda: self.endpoint_row(driver, "room-101").find_element(By.CSS_SELECTOR, ".groups").text
                == "Hall",
            )
            for lang in LANGUAGES:
                self.switch_language(driver, lang)
                self.show(driver, "endpoints")
                self.shoot(driver, f"endpoints-{lang}")
                self.show(driver, "groups")
                self.shoot(driver, f"groups-{lang}")
            self.switch_language(driver, "en-US")

            self.show(driver, "groups")
            card = driver.find_element(By.CSS_SELECTOR, f'.group[data-group-id="{group_id}"]')
            name = card.find_element(By.CSS_SELECTOR, ".group-name")
            name.clear()
            name.send_keys("Main hall")
            card.find_element(By.CSS_SELECTOR, ".rename").click()
            wait_for(
                "the new name",
                lambda: "Main hall" in self.server.ctl("groups", "list").stdout,
            )

            # A restarted server: the console connects and logs in again.
            self.show(driver, "endpoints")
            self.server.end()
            notice = driver.find_element(By.ID, "notice")
            wait_for("the lost connection told", lambda: notice.text.startswith("Connection lost"))
            self.server.start()
            wait_for("connected again", lambda: not notice.is_displayed())
            wait_for(
                "room-101 listed again",
                lambda: self.endpoint_row(driver, "room-101").find_element(By.CSS_SELECTOR, ".name").text
                == "Room 101",
            )
        finally:
            endpoint.terminate()
            endpoint.wait(30)
        wait_for(
            "room-101 offline",
            lambda: "offline" in self.endpoint_row(driver, "room-101").get_attribute("class"),
        )
        self.shoot(driver, "endpoints-offline-en-US")

        self.endpoint_row(driver, "room-101").find_element(By.CSS_SELECTOR, ".remove").click()
        driver.switch_to.alert.accept()
        wait_for("room-101 gone", lambda: driver.find_elements(By.ID, "no-endpoints"))
        self.assertNotIn("room-101", self.server.ctl("endpoints", "list").stdout)

        self.show(driver, "groups")
        driver.find_element(By.CSS_SELECTOR, f'.group[data-group-id="{group_id}"] .delete').click()
        driver.switch_to.alert.accept()
        wait_for(
            "the group gone",
            lambda: not driver.find_elements(By.CSS_SELECTOR, f'.group[data-group-id="{group_id}"]'),
        )
        self.assertNotIn("Main hall", self.server.ctl("groups", "list").stdout)

    def test_6_group_limited_manager_sees_only_its_groups(self):
        for args in (["groups", "add", "g-north", "North"], ["groups", "add", "g-south", "South"],
                     ["groups", "add-members", "g-north", "room-north"],
                     ["groups", "add-members", "g-south", "room-south"]):
            done = self.server.ctl(*args)
            self.assertEqual(done.returncode, 0, done.stderr)
        password_file = os.path.join(self.root, "teacher-password")
        with open(password_file, "w") as f:
            f.write("chalk-42\n")
        done = self.server.ctl("accounts", "add", "teacher", "--role", "teacher", "--groups",
                               "g-north", "--account-password-file", password_file)
        self.assertEqual(done.returncode, 0, done.stderr)
        north = self.server.endpoint("room-north", "North room")
        south = self.server.endpoint("room-south", "South room")
        try:
            driver = self.open_console()
            self.log_in(driver, "teacher", "chalk-42")
            wait_for("logged in", lambda: driver.find_element(By.ID, "workspace").is_displayed())
            self.assertEqual(driver.find_element(By.ID, "role").text, "Role: teacher")
            wait_for(
                "room-north online",
                lambda: "online" in self.endpoint_row(driver, "room-north").get_attribute("class"),
            )
            self.show(driver, "groups")
            groups = wait_for(
                "the groups",
                lambda: [g.get_attribute("data-group-id")
                         for g in driver.find_elements(By.CSS_SELECTOR, ".group")],
            )
            self.assertEqual(groups, ["g-north"])
            # Outside its groups it is refused, and told so in words.
            driver.find_element(By.ID, "new-group-name").send_keys("Gym")
            driver.find_element(By.CSS_SELECTOR, "#add-group button").click()
            notice = driver.find_element(By.ID, "notice")
            wait_for(
                "the refusal",
                lambda: notice.text
                == "The server refused this (add-group): outside the manager's groups",
            )
            self.shoot(driver, "groups-limited-manager-refused-en-US")
            self.assertNotIn("Gym", self.server.ctl("groups", "list").stdout)

            self.show(driver, "endpoints")
            rows = [r.get_attribute("data-dev-id")
                    for r in driver.find_elements(By.CSS_SELECTOR, "tr[data-dev-id]")]
            self.assertEqual(rows, ["room-north"])
            self.shoot(driver, "endpoints-limited-manager-en-US")

            phone = self.open_console("zh-CN", phone=True)
            self.log_in(phone, "teacher", "chalk-42")
            wait_for("logged in", lambda: phone.find_element(By.ID, "workspace").is_displayed())
            wait_for("room-north", lambda: self.endpoint_row(phone, "room-north"))
            self.shoot(phone, "endpoints-phone-zh-CN")
            self.show(phone, "groups")
            self.shoot(phone, "groups-phone-zh-CN")
            phone.find_element(By.ID, "logout").click()
            wait_for("the log-in form", lambda: phone.find_element(By.ID, "login").is_displayed())
            self.shoot(phone, "login-phone-zh-CN")
        finally:
            for process in (north, south):
                process.terminate()
                process.wait(30)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[1:]])

#!/usr/bin/python3
"""The web page in a real browser: Debian's chromium, headless, driven through
chromium-driver by python3-selenium, against a running drivehost on a NetSIO
bus whose Atari is the test peer. Opens the page, loads an image through the
page, sees the drive row change when the Atari writes, uploads a file,
installs a printer from the page and views what the Atari printed, checks
that the page fits a 360-pixel screen and that the browser logged no errors.

usage: browser_test.py BINARY_DIR [--screenshots DIR]
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as ready
from selenium.webdriver.support.ui import Select, WebDriverWait

TIMEOUT = 30


def image(first_byte):
    """A 90k ATR image whose sector n starts with first_byte + n."""
    header = bytes([0x96, 0x02, 0x80, 0x16, 0x80, 0] + [0] * 10)
    data = bytearray(720 * 128)
    for sector in range(720):
        data[sector * 128] = (first_byte + sector + 1) & 0xFF
    return header + bytes(data)


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, condition, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def main():
    binary = os.path.abspath(sys.argv[1])
    shots = sys.argv[sys.argv.index("--screenshots") + 1] if "--screenshots" in sys.argv else None
    work = tempfile.mkdtemp(prefix="mvx-browser-")
    server = None
    driver = None
    try:
        library = os.path.join(work, "library")
        os.makedirs(os.path.join(library, "games"))
        with open(os.path.join(library, "games", "pinball.atr"), "wb") as f:
            f.write(image(0))
        with open(os.path.join(library, "dos.atr"), "wb") as f:
            f.write(image(0x40))
        upload = os.path.join(work, "upload.atr")
        with open(upload, "wb") as f:
            f.write(image(0x80))

        bus = free_udp_port()
        log_path = os.path.join(work, "drivehost.log")
        log = open(log_path, "w")
        server = subprocess.Popen(
            [os.path.join(binary, "drivehost"), "-f", "netsio:127.0.0.1:%d" % bus, "-n",
             "-k", os.path.join(work, "sock"), "--web", "127.0.0.1:0", "--library", library,
             "-P", "1020", os.path.join(work, "plot.svg")],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log, cwd=work)
        url = wait_for("the web interface", lambda: re.search(
            r"web interface on (http://127\.0\.0\.1:\d+/)", open(log_path).read()))
        url = url.group(1)

        options = Options()
        options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
        options.add_argument("--headless=new")
        options.add_argument("--disable-gpu")
        options.add_argument("--disable-dev-shm-usage")
        options.add_argument("--user-data-dir=" + os.path.join(work, "profile"))
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                                  options=options)
        driver.set_window_size(1280, 1000)
        driver.get(url)
        wait = WebDriverWait(driver, TIMEOUT)
        wait.until(ready.presence_of_element_located((By.ID, "drive-8")))
        wait.until(lambda d: "live" == d.find_element(By.ID, "live").text)

        # Load an image through the library list.
        driver.find_element(By.XPATH, "//ul[@id='entries']//span[text()='games/']").click()
        load = wait.until(ready.element_to_be_clickable((By.CSS_SELECTOR, "button[data-path='games/pinball.atr']")))
        load.click()
        wait.until(lambda d: d.find_element(By.CSS_SELECTOR, "#drive-1 .drive-file").text == "games/pinball.atr")
        row = driver.find_element(By.ID, "drive-1")
        assert "changed" not in row.find_element(By.CLASS_NAME, "drive-info").text

        # The Atari writes sector 1: the row shows the change without a reload.
        peer = subprocess.run([os.path.join(binary, "tests", "support", "mvx_atari_peer"), str(bus),
                               "31,57,1,0,w128"], capture_output=True, text=True, timeout=TIMEOUT)
        assert peer.returncode == 0, peer.stdout + peer.stderr
        wait.until(lambda d: "changed" in d.find_element(By.CSS_SELECTOR, "#drive-1 .drive-info").text)

        # Upload through the file picker, into the folder shown.
        driver.find_element(By.ID, "upload").send_keys(upload)
        wait.until(ready.presence_of_element_located((By.CSS_SELECTOR, "button[data-path='games/upload.atr']")))
        with open(os.path.join(library, "games", "upload.atr"), "rb") as stored, open(upload, "rb") as sent:
            assert stored.read() == sent.read(), "the stored upload differs from the file sent"

        # The trace panel follows the server's trace.
        wait.until(lambda d: "stored upload" in d.find_element(By.ID, "trace").text)

        # The plotter's page shows as the document it is, not as its bytes.
        listing = os.path.join(work, "listing.txt")
        with open(listing, "wb") as f:
            f.write(b'10 PRINT "HELLO"\x9b20 GOTO 10\x9b')
        peer = subprocess.run([os.path.join(binary, "tests", "support", "mvx_atari_peer"), str(bus),
                               "print=" + listing], capture_output=True, text=True, timeout=TIMEOUT)
        assert peer.returncode == 0, peer.stdout + peer.stderr
        wait.until(lambda d: d.find_element(By.ID, "printer-view").text == "View document")
        driver.find_element(By.ID, "printer-view").click()
        wait.until(lambda d: d.execute_script(
            "const i = document.getElementById('printer-svg'); return !i.hidden && i.complete && i.naturalWidth > 0"))
        assert not driver.find_element(By.ID, "printer-output").is_displayed()
        assert not driver.find_element(By.ID, "printer-clear").is_displayed()

        # Remove the plotter and install a text printer from the page: its lines show as its output.
        driver.find_element(By.ID, "printer-remove").click()
        wait.until(ready.visibility_of_element_located((By.ID, "printer-install")))
        assert not driver.find_element(By.ID, "printer-actions").is_displayed()
        Select(driver.find_element(By.ID, "printer-kind")).select_by_value("eol:LF")
        path = driver.find_element(By.ID, "printer-path")
        path.clear()
        path.send_keys("printed.txt")
        driver.find_element(By.CSS_SELECTOR, "#printer-install button[type=submit]").click()
        wait.until(lambda d: "printed.txt" in d.find_element(By.ID, "printer").text)
        peer = subprocess.run([os.path.join(binary, "tests", "support", "mvx_atari_peer"), str(bus),
                               "print=" + listing], capture_output=True, text=True, timeout=TIMEOUT)
        assert peer.returncode == 0, peer.stdout + peer.stderr
        driver.find_element(By.ID, "printer-view").click()
        wait.until(lambda d: d.find_element(By.ID, "printer-output").text == '10 PRINT "HELLO"\n20 GOTO 10')
        with open(os.path.join(library, "printed.txt"), "rb") as printed:
            assert printed.read() == b'10 PRINT "HELLO"\n20 GOTO 10\n'

        # At phone width nothing sticks out sideways.
        driver.set_window_size(360, 800)
        wait.until(lambda d: d.execute_script("return window.innerWidth") <= 360)
        overflow = driver.execute_script("return document.documentElement.scrollWidth - window.innerWidth")
        assert overflow <= 0, "the page is %d pixels wider than a 360-pixel screen" % overflow
        driver.set_window_size(1280, 1000)

        errors = [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
        assert not errors, "browser errors: %r" % errors

        if shots:
            os.makedirs(shots, exist_ok=True)
            driver.find_element(By.XPATH, "//nav[@id='crumbs']/a[1]").click()
            wait.until(ready.presence_of_element_located((By.CSS_SELECTOR, "button[data-path='dos.atr']")))
            driver.set_window_size(1280, 1000)
            time.sleep(0.3)
            driver.save_screenshot(os.path.join(shots, "desktop.png"))
            driver.set_window_size(360, 1400)
            time.sleep(0.3)
            driver.save_screenshot(os.path.join(shots, "phone.png"))
        print("browser test passed")
        return 0
    except Exception:
        if driver:
            print("browser log:", driver.get_log("browser"))
        if server:
            print("drivehost log:", open(log_path).read())
        raise
    finally:
        if driver:
            driver.quit()
        if server:
            server.terminate()
            try:
                server.wait(10)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

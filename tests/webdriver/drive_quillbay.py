#!/usr/bin/python3
"""Drives quillbay's real window through WebDriver, on the bundled demo server's page.

Usage: drive_quillbay.py [QUILLBAY]   (default: build/app-root/bin/quillbay)

Needs Debian's webkit2gtk-driver (WebKitWebDriver) and python3-selenium, and a display.
"""
import sys

from selenium import webdriver
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

quillbay = sys.argv[1] if len(sys.argv) > 1 else "build/app-root/bin/quillbay"

options = webdriver.WebKitGTKOptions()
options.binary_location = quillbay
# The start a WebDriver service makes: the window under automation.
options.add_argument("--automation")
# Selenium asks for "MiniBrowser" unless told otherwise.
options.set_capability("browserName", "quillbay")
driver = webdriver.WebKitGTK(options=options)
try:
    wait = WebDriverWait(driver, 30)
    # The server's page, once quillbay has shown it in place of its loading page.
    wait.until(lambda d: d.title == "quillbay demo")
    answer = lambda: driver.find_element(By.ID, "answer").text

    # An alert, accepted.
    driver.find_element(By.ID, "alert").click()
    alert = wait.until(expected_conditions.alert_is_present())
    assert alert.text == "Hello from the page", alert.text
    alert.accept()
    wait.until(lambda d: answer() == "after alert")

    # A confirm, answered no.
    driver.find_element(By.ID, "confirm").click()
    alert = wait.until(expected_conditions.alert_is_present())
    assert alert.text == "Keep going?", alert.text
    alert.dismiss()
    wait.until(lambda d: answer() == "false")

    # A script in the page.
    assert driver.execute_script("return document.querySelectorAll('button').length") > 0

    # The page stays on its server: an outside address is refused, as the page's own loads are,
    # and nothing is opened for it on this machine.
    here = driver.current_url
    driver.get("https://example.com/")
    assert driver.current_url == here and driver.title == "quillbay demo", driver.current_url
    print("title:", driver.title)
finally:
    # The end of the session closes quillbay as its window's close does: the server saves first.
    driver.quit()

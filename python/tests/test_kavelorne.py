"""The Python package over libkavelorne: its sources, its three errors, a
hostile name, and a loop that must not grow the caller."""

import io
import os
import pathlib
import subprocess
import sys

import pytest

import kavelorne

EXAMPLES = pathlib.Path(os.environ.get("KV_EXAMPLES", pathlib.Path(__file__).parents[2] / "examples"))
GENUINE = EXAMPLES / "genuine.pdf"


def test_version_is_the_librarys():
    assert kavelorne.__version__ == kavelorne.library_version()


@pytest.mark.parametrize("isolated", [True, False])
def test_path_bytes_and_file_object_give_one_result(isolated):
    by_path = kavelorne.verify(str(GENUINE), isolated=isolated)
    assert by_path["exitCode"] == 0
    assert by_path["verification"]["format"] == "kavelorne-verification/1"
    assert by_path["verification"]["file"]["path"] == str(GENUINE)
    assert kavelorne.verify(GENUINE, isolated=isolated) == by_path
    data = GENUINE.read_bytes()
    assert kavelorne.verify(data, name=str(GENUINE), isolated=isolated) == by_path
    with open(GENUINE, "rb") as f:
        assert kavelorne.verify(f, isolated=isolated) == by_path
    unnamed = kavelorne.verify(io.BytesIO(data), isolated=isolated)
    assert unnamed["verification"]["file"]["path"] == "certificate.pdf"
    assert unnamed["verification"]["file"]["sha256"] == by_path["verification"]["file"]["sha256"]


def test_an_altered_certificate_is_a_result():
    result = kavelorne.verify(EXAMPLES / "edited-page-text.pdf")
    assert result["exitCode"] == 1
    assert result["verification"]["verdict"]["code"] == "altered"


def test_trust_from_fingerprints_and_a_trust_file():
    fingerprint = kavelorne.verify(GENUINE)["verification"]["checks"]["signingKey"][
        "documentFingerprint"]
    trusted = kavelorne.verify(GENUINE, expect_fingerprints=[fingerprint])
    assert (trusted["trust"], trusted["trustLabel"]) == ("trusted", "")
    other = kavelorne.verify(EXAMPLES / "other-installation.pdf",
                             trust_file_text=(EXAMPLES / "trusted.txt").read_text())
    assert (other["trust"], other["trustLabel"]) == ("notTrusted", None)


@pytest.mark.parametrize("call, message", [
    (lambda: kavelorne.verify(GENUINE, expect_fingerprints=["abc"]),
     "the expected fingerprint 'abc' is not 64 hexadecimal digits."),
    (lambda: kavelorne.verify(GENUINE, trust_file_text="nonsense\n"), "the trust file text, line 1"),
    (lambda: kavelorne.verify(GENUINE, ink="crayon"), "ink must be None"),
    (lambda: kavelorne.verify(GENUINE, timeout=0), "timeout must be a positive"),
    (lambda: kavelorne.verify(12), "source must be a path, bytes or a binary file object"),
    (lambda: kavelorne.verify(io.StringIO("text")), "binary mode"),
    (lambda: kavelorne.verify("a\0b"), "NUL"),
])
def test_refused_input(call, message):
    with pytest.raises(kavelorne.RefusedInput) as raised:
        call()
    assert message in str(raised.value)
    assert isinstance(raised.value, ValueError)


@pytest.mark.parametrize("name, timeout, message", [
    ("crash-in-worker.pdf", 60, "the verification crashed (signal 4)."),
    ("hang-in-worker.pdf", 1, "the verification exceeded the time limit of 1 s."),
    ("abort-in-worker.pdf", 60, "the verification exceeded the memory limit of 256 MB."),
])
def test_a_helper_that_fails_is_a_worker_failure(name, timeout, message):
    with pytest.raises(kavelorne.WorkerFailure) as raised:
        kavelorne.verify(GENUINE.read_bytes(), name=name, timeout=timeout, max_memory_mb=256,
                         helper=os.environ["KV_HOOKED_HELPER"])
    assert str(raised.value) == message
    assert isinstance(raised.value, RuntimeError)
    assert kavelorne.verify(GENUINE)["exitCode"] == 0


def test_a_library_that_cannot_be_loaded():
    program = ("import kavelorne\n"
               "try:\n"
               "    kavelorne.verify(b'')\n"
               "except kavelorne.LibraryNotFound as e:\n"
               "    print('not found:', e)\n")
    env = dict(os.environ, KAVELORNE_LIBRARY="/nonexistent/libkavelorne.so.0")
    out = subprocess.run([sys.executable, "-c", program], env=env, capture_output=True,
                         text=True, check=True).stdout
    assert out.startswith("not found: cannot load libkavelorne: /nonexistent/libkavelorne.so.0")


def test_a_hostile_file_name_is_opened_only_as_given(tmp_path):
    name = "-rf \n\x1b[2J$(touch pwned) ;'\"\u202e.pdf"
    path = tmp_path / name
    path.write_bytes(GENUINE.read_bytes())
    for isolated in (True, False):
        result = kavelorne.verify(path, isolated=isolated)
        assert result["exitCode"] == 0
        assert result["verification"]["file"]["path"] == str(path)
    os.chdir(tmp_path)
    assert kavelorne.verify(name)["verification"]["file"]["name"] == name
    named = kavelorne.verify(GENUINE.read_bytes(), name="../../" + name)
    assert named["verification"]["file"]["path"] == "../../" + name
    assert sorted(os.listdir(tmp_path)) == [name]


def _resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.parametrize("isolated", [True, False])
def test_a_hundred_verifications_do_not_grow_the_caller(isolated):
    data = GENUINE.read_bytes()
    for _ in range(10):
        kavelorne.verify(data, isolated=isolated)
    before = _resident_bytes()
    for _ in range(100):
        assert kavelorne.verify(data, isolated=isolated)["exitCode"] == 0
    grown = _resident_bytes() - before
    assert grown < 8 << 20, f"grew by {grown} bytes"


def test_a_forked_child_verifies_with_a_helper_of_its_own():
    assert kavelorne.verify(GENUINE)["exitCode"] == 0  # this process's helper runs
    pid = os.fork()
    if pid == 0:
        try:
            code = kavelorne.verify(GENUINE.read_bytes())["exitCode"]
        except BaseException:
            code = 99
        os._exit(code)
    _, status = os.waitpid(pid, 0)
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0
    assert kavelorne.verify(GENUINE)["exitCode"] == 0

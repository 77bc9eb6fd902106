"""mbpoll over Modbus TCP (mbpoll -m tcp) as an independent client for the TCP slave tests.

    mbpoll_tcp_master.py HOST:PORT UNIT OPERATION...

The operations and what they print are those of the serial mbpoll master
(tests/scan/peers/mbpoll_master.py); each runs one mbpoll over TCP.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scan", "peers"))
import mbpoll_master  # noqa: E402


def mbpoll_tcp(endpoint, unit, options, values=()):
    host, port = endpoint.rsplit(":", 1)
    command = ["mbpoll", "-m", "tcp", "-p", port, "-a", str(unit), "-1", "-o", "1"]
    run = subprocess.run(command + options + [host] + list(values), capture_output=True, text=True, timeout=30)
    return run.returncode, run.stdout, run.stderr


if __name__ == "__main__":
    mbpoll_master.mbpoll = mbpoll_tcp
    sys.exit(mbpoll_master.main())

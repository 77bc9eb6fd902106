"""An independent Modbus client over TCP (pymodbus) for the TCP slave tests.

    pymodbus_tcp_master.py HOST:PORT FRAMING UNIT OPERATION...

FRAMING: mbap (Modbus TCP), rtu or ascii (those frames over the TCP stream).
The operations and what they print are those of the serial master
(tests/scan/peers/ascii_master.py), which runs them here over a TCP client.
"""
import logging
import os
import sys

from pymodbus.client import ModbusTcpClient
from pymodbus.framer.ascii_framer import ModbusAsciiFramer
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.framer.socket_framer import ModbusSocketFramer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scan", "peers"))
import ascii_master  # noqa: E402

FRAMERS = {"mbap": ModbusSocketFramer, "rtu": ModbusRtuFramer, "ascii": ModbusAsciiFramer}


def main():
    logging.getLogger("pymodbus").setLevel(logging.CRITICAL)  # exceptions are results, printed as such
    endpoint, framing = sys.argv[1], sys.argv[2]
    host, port = endpoint.rsplit(":", 1)

    def tcp_client(**_serial_settings):
        return ModbusTcpClient(host, port=int(port), framer=FRAMERS[framing], timeout=2)

    ascii_master.ModbusSerialClient = tcp_client
    sys.argv = [sys.argv[0], endpoint] + sys.argv[3:]
    return ascii_master.main()


if __name__ == "__main__":
    sys.exit(main())

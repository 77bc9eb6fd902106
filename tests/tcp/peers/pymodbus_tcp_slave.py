"""An independent Modbus server over TCP (pymodbus) for the TCP master tests.

    pymodbus_tcp_slave.py ADDRESS PORT FRAMING

FRAMING: mbap (Modbus TCP), rtu or ascii (those frames carried over the TCP
stream, as a serial device server passes them). PORT 0 takes any free port.
Serves unit 1 with the same data as the libmodbus peers (zero-based
addresses): coil i on when i % 3 == 0, discrete input i on when i is odd,
input register i = 1000 + i, holding register i = i. Prints "READY PORT" once
it listens.
"""
import asyncio
import logging
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.framer.ascii_framer import ModbusAsciiFramer
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.framer.socket_framer import ModbusSocketFramer
from pymodbus.server.async_io import StartAsyncTcpServer

FRAMERS = {"mbap": ModbusSocketFramer, "rtu": ModbusRtuFramer, "ascii": ModbusAsciiFramer}


def data():
    return ModbusSlaveContext(
        co=ModbusSequentialDataBlock(0, [i % 3 == 0 for i in range(2000)]),
        di=ModbusSequentialDataBlock(0, [i % 2 == 1 for i in range(2000)]),
        ir=ModbusSequentialDataBlock(0, [1000 + i for i in range(1000)]),
        hr=ModbusSequentialDataBlock(0, list(range(1000))),
        zero_mode=True)


async def main(address, port, framing):
    context = ModbusServerContext(slaves={1: data()}, single=False)
    server = await StartAsyncTcpServer(context=context, framer=FRAMERS[framing],
                                       address=(address, port), allow_reuse_address=True,
                                       defer_start=True)
    serving = asyncio.create_task(server.serve_forever())
    await server.serving
    print("READY %d" % server.server.sockets[0].getsockname()[1], flush=True)
    await serving


if __name__ == "__main__":
    logging.basicConfig(level=logging.CRITICAL)
    logging.getLogger("pymodbus").setLevel(logging.CRITICAL)
    asyncio.run(main(sys.argv[1], int(sys.argv[2]), sys.argv[3]))

#pragma once
// The registers a slave serves, as the request server sees them: the four
// tables of the Modbus data model, addressed by the offset a request carries
// (0 to 65535). Each call either serves the whole range and returns 0, or
// changes nothing and returns the exception code the reply carries (2 for a
// range it does not hold, 4 for a value it cannot give). The component's
// register image (RegisterImageModel.h) and a host's model (Server) implement it.
#include <QtGlobal>

#include <vector>

namespace buslink {

class SlaveDataModel {
public:
    virtual ~SlaveDataModel() = default;

    // Fills `values` (already sized to `count`) with the items from `offset` on.
    virtual int readCoils(int offset, int count, std::vector<bool>& values) = 0;
    virtual int readDiscreteInputs(int offset, int count, std::vector<bool>& values) = 0;
    virtual int readHoldingRegisters(int offset, int count, std::vector<quint16>& values) = 0;
    virtual int readInputRegisters(int offset, int count, std::vector<quint16>& values) = 0;

    // Stores `values` from `offset` on. A coil's value is as the request gave it: 1 or 0
    // from a single write (FF00 is 1, anything else 0) or packed bits, the 16-bit field
    // from a multiple write that sends one value per coil.
    virtual int writeCoils(int offset, const std::vector<quint16>& values) = 0;
    virtual int writeHoldingRegisters(int offset, const std::vector<quint16>& values) = 0;
};

} // namespace buslink

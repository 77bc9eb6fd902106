/*
 * Serves slave requests from a flat integer image in which each reference is its own index. Each
 * table call shifts the request's offset by that table's first reference and hands the result to a
 * shared helper. The helper checks the range with holds, then copies between the image and
 * `values`. Every call returns 0, or the exception code for the reply.
 */
#include "RegisterImageModel.h"

#include "SlaveServing.h"

namespace buslink {

namespace {
constexpr qint64 kCoilBase = 1;
constexpr qint64 kDiscreteInputBase = 10001;
constexpr qint64 kInputRegisterBase = 30001;
constexpr qint64 kHoldingRegisterBase = 40001;
} // namespace

bool RegisterImageModel::holds(qint64 first, int count) const
{
    // Rejects a zero count and tests both ends. Holding offset 7, count 25 checks indices 40008
    // and 40032.
    return count > 0 && image.hasIndex(int(first)) && image.hasIndex(int(first + count - 1));
}

int RegisterImageModel::readBits(qint64 first, int count, std::vector<bool>& values) const
{
    if (!holds(first, count)) return kIllegalDataAddress;
    // Only an element holding exactly 1 reads as ON, so 2 or -1 read as OFF.
    for (int i = 0; i < count; ++i) values[size_t(i)] = image[int(first) + i] == 1;
    return 0;
}

int RegisterImageModel::readRegisters(qint64 first, int count, std::vector<quint16>& values) const
{
    if (!holds(first, count)) return kIllegalDataAddress;
    for (int i = 0; i < count; ++i) {
        const qint32 v = image[int(first) + i];
        // Stops at the first unsendable element and leaves the image untouched.
        if (v < 0 || v > 65535) return kDeviceFailure;
        values[size_t(i)] = quint16(v);
    }
    return 0;
}

int RegisterImageModel::write(qint64 first, const std::vector<quint16>& values)
{
    if (!holds(first, int(values.size()))) return kIllegalDataAddress;
    // Stores each value as the request gave it, including a coil's raw 16-bit field.
    for (size_t i = 0; i < values.size(); ++i) image[int(first) + int(i)] = values[i];
    return 0;
}

int RegisterImageModel::readCoils(int offset, int count, std::vector<bool>& values)
{
    return readBits(kCoilBase + offset, count, values);
}

int RegisterImageModel::readDiscreteInputs(int offset, int count, std::vector<bool>& values)
{
    return readBits(kDiscreteInputBase + offset, count, values);
}

int RegisterImageModel::readHoldingRegisters(int offset, int count, std::vector<quint16>& values)
{
    return readRegisters(kHoldingRegisterBase + offset, count, values);
}

int RegisterImageModel::readInputRegisters(int offset, int count, std::vector<quint16>& values)
{
    return readRegisters(kInputRegisterBase + offset, count, values);
}

int RegisterImageModel::writeCoils(int offset, const std::vector<quint16>& values)
{
    return write(kCoilBase + offset, values);
}

int RegisterImageModel::writeHoldingRegisters(int offset, const std::vector<quint16>& values)
{
    return write(kHoldingRegisterBase + offset, values);
}

} // namespace buslink

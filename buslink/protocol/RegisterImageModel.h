#pragma once
// The component's register image as a slave data model: coils at references
// 1.., discrete inputs at 10001.., input registers at 30001.., holding registers
// at 40001.. (offset 0 is the table's first reference). A bit is ON when its
// element holds exactly 1; a register element outside 0..65535 cannot be sent
// (exception 4); a range that leaves the image is exception 2.
#include "SlaveDataModel.h"
#include "../base/BoundedArray.h"

namespace buslink {

class RegisterImageModel : public SlaveDataModel {
public:
    explicit RegisterImageModel(IntArray& image) : image(image) {}

    int readCoils(int offset, int count, std::vector<bool>& values) override;
    int readDiscreteInputs(int offset, int count, std::vector<bool>& values) override;
    int readHoldingRegisters(int offset, int count, std::vector<quint16>& values) override;
    int readInputRegisters(int offset, int count, std::vector<quint16>& values) override;
    int writeCoils(int offset, const std::vector<quint16>& values) override;
    int writeHoldingRegisters(int offset, const std::vector<quint16>& values) override;

private:
    bool holds(qint64 first, int count) const;
    int readBits(qint64 first, int count, std::vector<bool>& values) const;
    int readRegisters(qint64 first, int count, std::vector<quint16>& values) const;
    int write(qint64 first, const std::vector<quint16>& values);

    IntArray& image;
};

} // namespace buslink

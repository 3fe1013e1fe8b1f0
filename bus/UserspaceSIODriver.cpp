#include "bus/UserspaceSIODriver.h"

#include <cerrno>
#include <cstring>

namespace {

const int cVersion = 0x2A0102;

bool Near(unsigned rate, unsigned nominal)
{
    return rate * 10ull >= nominal * 9ull && rate * 10ull <= nominal * 11ull;
}

int Fail(int error)
{
    errno = error;
    return -1;
}

bool BadBuffer(const SIODataBuffer& buffer)
{
    return buffer.fDataSize == 0 || buffer.fDataSize > UserspaceSIODriver::cMaxFrameLength || !buffer.fDataBuffer;
}

} // namespace

uint8_t UserspaceSIODriver::Checksum(const uint8_t* data, unsigned length)
{
    unsigned sum = 0;
    for (unsigned i = 0; i < length; i++) {
        sum += data[i];
        if (sum > 0xFF) {
            sum -= 0xFF;
        }
    }
    return static_cast<uint8_t>(sum);
}

bool UserspaceSIODriver::MayWriteData(uint8_t command)
{
    switch (command) {
    case 0x43: // remote control execute
    case 0x4F: // put configuration
    case 0x50: // put sector
    case 0x57: // write sector with verify, printer write
    case 0xCF:
    case 0xD0:
    case 0xD7:
        return true;
    default:
        return false;
    }
}

int UserspaceSIODriver::AcknowledgeResult(uint8_t byte, int nakError)
{
    if (byte == 'A') {
        return 0;
    }
    if (byte == 'N') {
        return nakError;
    }
    // After a data frame anything else is the device's failure (ERROR, as a
    // protected disk answers); after a command frame it is a stray byte.
    return nakError == SIOCodes::eDeviceDataNAK ? SIOCodes::eDeviceError : -1;
}

UserspaceSIODriver::AnswerParser::AnswerParser(SIODirectCommand& command, uint8_t* frame)
    : fCommand(command), fFrame(frame), fWanted(command.fDirection == 0 ? command.fDataLength : 0)
{
}

int UserspaceSIODriver::AnswerParser::Feed(uint8_t byte)
{
    if (!fHaveStatus) {
        if (byte == 'E') {
            return SIOCodes::eDeviceError;
        }
        if (byte != 'C') {
            return SIOCodes::eDeviceProtocol;
        }
        fHaveStatus = true;
        return fWanted == 0 ? 0 : -1;
    }
    if (fCount <= fWanted) {
        fFrame[fCount++] = byte;
    }
    if (fCount < fWanted + 1) {
        return -1;
    }
    if (Checksum(fFrame, fWanted) != fFrame[fWanted]) {
        return SIOCodes::eDeviceBadChecksum;
    }
    std::memcpy(fCommand.fDataBuffer, fFrame, fWanted);
    return 0;
}

int UserspaceSIODriver::Outcome(int error)
{
    return error == 0 ? 0 : Fail(error);
}

int UserspaceSIODriver::GetVersion()
{
    return cVersion;
}

int UserspaceSIODriver::SetMode(int mode)
{
    if (mode < 0 || mode > SIOCodes::eModeServerCTS) {
        return Fail(EINVAL);
    }
    const int result = Outcome(SetupRole(mode <= SIOCodes::eModeProsystemCable ? eHostRole : eDeviceRole,
                                         static_cast<unsigned long>(mode)));
    if (result == 0) {
        // The screen draws the bus as it is now. Taken later, at the first
        // wait, a frame served before that wait got as far would make the
        // link and its rate part of the start state, never shown.
        TakeBusBaseline();
    }
    return result;
}

int UserspaceSIODriver::SetBaudrate(unsigned baudrate)
{
    if (baudrate < 300 || baudrate > 2000000) {
        return Fail(EINVAL);
    }
    const unsigned old = fBaudrate;
    fBaudrate = baudrate;
    fXF551Active = false;
    const int result = RatesChanged();
    if (result != 0) {
        fBaudrate = old;
        RatesChanged();
    }
    return Outcome(result);
}

int UserspaceSIODriver::SetAutobaud(bool on)
{
    fAutobaud = on;
    return Outcome(RatesChanged());
}

int UserspaceSIODriver::SetHighSpeedPause(bool on)
{
    fHighSpeedPause = on;
    return 0;
}

int UserspaceSIODriver::GetBaudrate()
{
    return static_cast<int>(fXF551Active ? cXF551Baudrate : fAutobaud ? NominalRate(fFrameRate) : fBaudrate);
}

int UserspaceSIODriver::PrintDriverStatus()
{
    PrintStatus();
    return 0;
}

int UserspaceSIODriver::DirectSIOCommand(SIODirectCommand& command)
{
    if (fRole != eHostRole || command.fDataLength > cMaxFrameLength ||
        (command.fDataLength > 0 && !command.fDataBuffer) || command.fDirection > 1) {
        return Fail(EINVAL);
    }
    return Outcome(DirectCommand(command));
}

int UserspaceSIODriver::Acknowledge(bool xf551)
{
    int result = CheckExchange();
    if (result != 0) {
        return Fail(result);
    }
    if (fCurrentOpen && HoldsWriteAck() && MayWriteData(fCurrentCommand)) {
        fAckDeferred = true;
    } else {
        bool first = fCurrentOpen;
        fCurrentOpen = false;
        result = SendAcknowledge('A', 0, first);
    }
    if (result == 0 && xf551) {
        fXF551Active = true;
    }
    return Outcome(result);
}

int UserspaceSIODriver::SendCommandNAK()
{
    int result = CheckExchange();
    if (result != 0) {
        return Fail(result);
    }
    fAckDeferred = false;
    bool first = fCurrentOpen;
    fCurrentOpen = false;
    return Outcome(SendAcknowledge('N', 0, first));
}

int UserspaceSIODriver::GetCommandFrame(SIOCommandFrame& frame)
{
    if (fRole != eDeviceRole) {
        return Fail(EINVAL);
    }
    ReleaseUnanswered();
    if (!fFramePending) {
        PollDevice();
    }
    if (!fFramePending) {
        return Fail(EAGAIN);
    }
    frame = fPendingFrame;
    fFramePending = false;
    fExchangeActive = true;
    fExchangeAbandoned = false;
    fCurrentOpen = true;
    fCurrentCommand = fPendingFrame.fCommand;
    fFrameRate = fPendingRate;
    fXF551Active = false;
    fAckDeferred = false;
    OnFrameFetched();
    return 0;
}

void UserspaceSIODriver::ReleaseUnanswered()
{
    FlushDeferredAck(0);
    if (fExchangeActive && fCurrentOpen && !fExchangeAbandoned && ReleaseFrame()) {
        fReleased++;
    }
    fCurrentOpen = false;
    fExchangeActive = false;
    fExchangeAbandoned = false;
}

int UserspaceSIODriver::CheckExchange() const
{
    if (fRole != eDeviceRole || !fExchangeActive) {
        return EINVAL;
    }
    return fExchangeAbandoned ? ETIMEDOUT : 0;
}

int UserspaceSIODriver::FlushDeferredAck(unsigned writeSize)
{
    if (!fAckDeferred) {
        return 0;
    }
    fAckDeferred = false;
    if (fExchangeAbandoned) {
        return ETIMEDOUT;
    }
    bool first = fCurrentOpen;
    fCurrentOpen = false;
    return SendAcknowledge('A', writeSize, first);
}

void UserspaceSIODriver::ResetExchange()
{
    fFramePending = false;
    fExchangeActive = false;
    fExchangeAbandoned = false;
    fCurrentOpen = false;
    fAckDeferred = false;
}

void UserspaceSIODriver::AbandonExchange()
{
    fFramePending = false;
    if (fExchangeActive) {
        fExchangeAbandoned = true;
    }
}

void UserspaceSIODriver::FrameArrived(const uint8_t* bytes, unsigned rate)
{
    fPendingFrame.fDevice = bytes[0];
    fPendingFrame.fCommand = bytes[1];
    fPendingFrame.fAux1 = bytes[2];
    fPendingFrame.fAux2 = bytes[3];
    fPendingFrame.fReceptionTime = fFrameClock.Now();
    fPendingRate = rate;
    fFramePending = true;
    fFrames++;
}

bool UserspaceSIODriver::RateAccepted(unsigned rate) const
{
    // Without autobaud a frame sent at another rate would be noise on the wire.
    return fAutobaud || NominalRate(rate) == fBaudrate;
}

unsigned UserspaceSIODriver::NominalRate(unsigned rate) const
{
    if (Near(rate, 19200)) {
        return 19200;
    }
    if (Near(rate, fBaudrate)) {
        return fBaudrate;
    }
    return rate;
}

unsigned UserspaceSIODriver::AnswerRate() const
{
    if (fXF551Active) {
        return cXF551Baudrate;
    }
    return fAutobaud ? NominalRate(fFrameRate) : fBaudrate;
}

int UserspaceSIODriver::SendAnswerByte(uint8_t byte, bool xf551SwitchBack)
{
    int error = CheckExchange();
    if (error == 0) {
        error = FlushDeferredAck(0);
    }
    if (error == 0) {
        error = SendAnswer(&byte, 1, AnswerRate());
    }
    if (xf551SwitchBack) {
        fXF551Active = false;
    }
    return error;
}

int UserspaceSIODriver::SendData(const SIODataBuffer& buffer, bool xf551SwitchBack)
{
    if (BadBuffer(buffer)) {
        return EINVAL;
    }
    int error = CheckExchange();
    if (error == 0) {
        error = FlushDeferredAck(0);
    }
    if (error == 0) {
        const unsigned rate = AnswerRate();
        if (fHighSpeedPause && rate > 19200 * 11 / 10) {
            Pause(cHighSpeedPauseMicros);
        }
        const unsigned length = buffer.fDataSize;
        std::memcpy(fFrame, buffer.fDataBuffer, length);
        fFrame[length] = Checksum(fFrame, length);
        error = SendAnswer(fFrame, length + 1, rate);
    }
    if (xf551SwitchBack) {
        fXF551Active = false;
    }
    return error;
}

int UserspaceSIODriver::ReceiveData(const SIODataBuffer& buffer)
{
    if (BadBuffer(buffer)) {
        return EINVAL;
    }
    int error = CheckExchange();
    if (error) {
        return error;
    }
    const unsigned length = buffer.fDataSize;
    const bool announced = fAckDeferred;
    error = FlushDeferredAck(length + 1);
    if (error) {
        return error;
    }
    const uint8_t* data = nullptr;
    uint8_t checksum = 0;
    bool complete = false;
    error = ReceiveFrame(length, announced, &data, &checksum, &complete);
    if (error) {
        return error;
    }
    const bool good = complete && Checksum(data, length) == checksum;
    error = SendDataAcknowledge(good ? 'A' : 'N');
    if (!good) {
        return complete ? SIOCodes::eDeviceBadChecksum : SIOCodes::eDeviceProtocol;
    }
    std::memcpy(buffer.fDataBuffer, data, length);
    return error;
}

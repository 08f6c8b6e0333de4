#pragma once

// The engine's error codes. File readers return them; every resource keeps its last one.
enum _ErrorCode : unsigned int {
    ErrNone = 0x8000,
    ErrFileNotFound = 0x8001,
    ErrShaderCompile = 0x8002,
    ErrOutOfMemory = 0x8003,
    ErrFileVersion = 0x8004,
    ErrLoadFile = 0x8005,
    ErrCloneResource = 0x8006,
    ErrInvalidFormat = 0x8007,
    ErrShader = 0x8008,
    ErrTooManyCompressedFiles = 0x8009,
    ErrInvalidTextureFormat = 0x800A,
    ErrUnknown = 0x800B,
};

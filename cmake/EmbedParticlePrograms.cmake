# cmake -DSOURCE_DIR=<folder of the .glsl files> -DOUTPUT=<generated .cpp> -P EmbedParticlePrograms.cmake
# Writes the particle layer's program stages as byte arrays (no terminating NUL) behind
# GetParticleProgramText, in the order of ParticleProgramText.
set(stages particle_vertex particle_fragment screen_vertex screen_fragment
  blur_horizontal_vertex blur_vertical_vertex blur_fragment)
set(body "// Generated from zorvo/shaders/*.glsl; do not edit.\n")
string(APPEND body "#include <zorvo/shaders/detail/ParticlePrograms.h>\n\nnamespace zorvo {\n\nnamespace {\n\n")
set(table "")
foreach(stage IN LISTS stages)
  file(READ "${SOURCE_DIR}/${stage}.glsl" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR length "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(REGEX REPLACE "(('[^']+',){16})" "\\1\n    " bytes "${bytes}")
  string(APPEND body "const char ${stage}Text[${length}] = {\n    ${bytes}\n};\n\n")
  string(APPEND table "    {${stage}Text, ${length}},\n")
endforeach()
string(APPEND body "const ShaderChunk stageTable[] = {\n${table}};\n\n} // namespace\n\n")
string(APPEND body "ShaderChunk GetParticleProgramText(ParticleProgramText id)\n{\n")
string(APPEND body "    const auto index = static_cast<uint32_t>(id);\n")
string(APPEND body "    if (index >= static_cast<uint32_t>(ParticleProgramText::Count)) {\n")
string(APPEND body "        return {\"\", 0};\n    }\n    return stageTable[index];\n}\n\n} // namespace zorvo\n")
file(WRITE "${OUTPUT}" "${body}")

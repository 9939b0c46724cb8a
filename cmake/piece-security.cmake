# End-to-end attacks on the real binary: one executable from every file in tests/e2e/security/.
file(GLOB SECURITY_E2E_SRC CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/security/*.cpp)
brevant_e2e(security FILES ${SECURITY_E2E_SRC})

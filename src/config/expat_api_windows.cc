/*
 * Fills the function table with addresses fixed at link time, so Open has no error path here.
 */
#include "config/expat_api.h"

namespace vostrel::config {

// Linked in statically: the table points at the functions themselves.
common::Result<Expat> Expat::Open() {
  Expat expat;
  // The entries go by position and must keep the order of the fields in ExpatApi; a last one left
  // out would be null.
  expat.api_ = ExpatApi{
      &XML_ParserCreateNS,
      &XML_ParserFree,
      &XML_SetUserData,
      &XML_SetElementHandler,
      &XML_SetCharacterDataHandler,
      &XML_SetEntityDeclHandler,
      &XML_SetSkippedEntityHandler,
      &XML_SetParamEntityParsing,
      &XML_Parse,
      &XML_StopParser,
      &XML_GetErrorCode,
      &XML_ErrorString,
      &XML_GetCurrentLineNumber,
      &XML_GetCurrentByteIndex,
      &XML_GetCurrentByteCount,
  };
  return expat;
}

}  // namespace vostrel::config

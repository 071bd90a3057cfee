#include "vt/parser_impl.h"

namespace vt {

template class BasicParser<ParserSink>;

}  // namespace vt

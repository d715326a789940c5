#include "jsonparse.h"

namespace kvfeed {

namespace {

// nlohmann's own document builder, stopped as soon as the nesting passes the limit.
template<typename Json> class DepthLimitedBuilder
{
public:
    explicit DepthLimitedBuilder(Json& result)
        : builder(result, false)
    { }

    bool null() { return builder.null(); }
    bool boolean(bool value) { return builder.boolean(value); }
    bool number_integer(typename Json::number_integer_t value) { return builder.number_integer(value); }
    bool number_unsigned(typename Json::number_unsigned_t value) { return builder.number_unsigned(value); }
    bool number_float(typename Json::number_float_t value, const typename Json::string_t& text)
    {
        return builder.number_float(value, text);
    }
    bool string(typename Json::string_t& value) { return builder.string(value); }
    bool binary(typename Json::binary_t& value) { return builder.binary(value); }
    bool key(typename Json::string_t& value) { return builder.key(value); }
    bool start_object(std::size_t size) { return enter() && builder.start_object(size); }
    bool end_object()
    {
        --depth;
        return builder.end_object();
    }
    bool start_array(std::size_t size) { return enter() && builder.start_array(size); }
    bool end_array()
    {
        --depth;
        return builder.end_array();
    }
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e)
    {
        syntaxError = e.what();
        return builder.parse_error(position, token, e);
    }

    bool tooDeep = false;
    std::string syntaxError;

private:
    bool enter()
    {
        if (++depth > maxJsonDepth) {
            tooDeep = true;
            return false;
        }
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<Json> builder;
    int depth = 0;
};

} // namespace

template<typename Json> kvsys::Result<Json> parseJson(std::string_view text)
{
    using kvsys::Errc;
    try {
        Json result;
        DepthLimitedBuilder<Json> builder(result);
        const bool complete = Json::sax_parse(text.data(), text.data() + text.size(), &builder);
        if (builder.tooDeep) {
            return {Errc::Invalid, "it nests arrays and objects deeper than " + std::to_string(maxJsonDepth)};
        }
        if (!complete || !builder.syntaxError.empty()) {
            return {Errc::Invalid, "it is not valid JSON (" + builder.syntaxError + ")"};
        }
        return result;
    } catch (const std::exception& e) {
        return {Errc::Invalid, std::string("it cannot be read as JSON: ") + e.what()};
    }
}

template kvsys::Result<nlohmann::json> parseJson(std::string_view);
template kvsys::Result<nlohmann::ordered_json> parseJson(std::string_view);

} // namespace kvfeed

'use strict';
// The page's data frames of the Foxglove WebSocket protocol. The bridge serves this file after
// a line that sets window.foxgloveProtocol to the protocol's numbers from
// @foxglove/ws-protocol (src/protocol.js); the helpers join them there.
(() => {
  const protocol = window.foxgloveProtocol;
  const { BinaryOpcode, ClientBinaryOpcode, Frame } = protocol;
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();

  // A server's message data frame as { subscription, doc } (its JSON payload parsed), or null
  // for any other binary frame.
  protocol.readData = (buffer) => {
    const view = new DataView(buffer);
    if (buffer.byteLength < Frame.SERVER_PAYLOAD || view.getUint8(0) !== BinaryOpcode.MESSAGE_DATA) return null;
    const doc = JSON.parse(decoder.decode(new Uint8Array(buffer, Frame.SERVER_PAYLOAD)));
    return { subscription: view.getUint32(Frame.ID, true), doc };
  };

  // The client frame that publishes `doc` as JSON on the client's channel `channel`.
  protocol.dataFrame = (channel, doc) => {
    const body = encoder.encode(JSON.stringify(doc));
    const frame = new Uint8Array(Frame.CLIENT_PAYLOAD + body.length);
    frame[0] = ClientBinaryOpcode.MESSAGE_DATA;
    new DataView(frame.buffer).setUint32(Frame.ID, channel, true);
    frame.set(body, Frame.CLIENT_PAYLOAD);
    return frame;
  };
})();

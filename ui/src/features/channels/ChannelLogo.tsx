// A channel's badge: the table entry's logo, or a tile with the first
// character of the channel id when no entry matches.

import type { ChannelSpec } from "./channelTable";

export function ChannelLogo({ spec, id, size, grey = false }: { spec: ChannelSpec | undefined; id: string; size: number; grey?: boolean }) {
  const box = { width: size, height: size };
  if (!spec)
    return (
      <div
        style={box}
        className="flex shrink-0 items-center justify-center rounded-lg bg-slate-700 text-sm font-semibold text-slate-100"
        data-testid="channel-tile"
      >
        {Array.from(id)[0]?.toUpperCase() ?? "?"}
      </div>
    );
  return <img src={spec.logo} alt="" style={box} className={`shrink-0 rounded-lg ${grey ? "grayscale" : ""}`} draggable={false} />;
}

// The help screen (route in router/routes.tsx).
import { Placeholder } from "@/components/Placeholder";

export function HelpPage() {
  return <Placeholder name="help" />;
}

// The popup screen (route in router/routes.tsx).
import { Placeholder } from "@/components/Placeholder";

export function PopupPage() {
  return <Placeholder name="popup" />;
}
